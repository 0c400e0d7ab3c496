// The live view of builds without Boost's headers: the same class, which says so.
#include "live_view.h"

namespace vexa::scan::live {

struct LiveView::Server {};

LiveView::LiveView(bool replay) : replay_(replay) {}
LiveView::~LiveView() = default;

bool LiveView::Available() { return false; }

std::optional<LiveView::Failure> LiveView::Start(const std::string &, Observer &) {
    return Failure{"this build has no live view (it was configured without Boost's headers)", true};
}

void LiveView::WaitForPage(const volatile std::sig_atomic_t &, Observer &) {}
void LiveView::Linger(const volatile std::sig_atomic_t &, Observer &) {}

}  // namespace vexa::scan::live
