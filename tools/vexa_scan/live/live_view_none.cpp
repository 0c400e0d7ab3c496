// The live view of builds without the HTTP library: the same class, which says so.
#include "live_view.h"

namespace vexa::scan::live {

struct LiveView::Server {};

LiveView::LiveView(bool replay) : replay_(replay) {}
LiveView::~LiveView() = default;

bool LiveView::Available() { return false; }

std::string LiveView::Start(const std::string &, std::FILE *) {
    return "this build has no live view (it was configured without cpp-httplib)";
}

void LiveView::WaitForPage(const volatile std::sig_atomic_t &, std::FILE *) {}
void LiveView::Linger(const volatile std::sig_atomic_t &, std::FILE *) {}

}  // namespace vexa::scan::live
