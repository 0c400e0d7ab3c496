// The test driver of tests/driver as the card tests' device: its private control codes on a
// handle of its own, and the service control manager to stop and start it. The service's name
// is taken from VEXA_TEST_DRIVER_SERVICE ("qv7200t" when unset).
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "card/card_device.h"
#include "driver/qv7200_test.h"

namespace vexa::test {

namespace {

constexpr std::uint32_t kEntryBytes = sizeof(Qv7200tLogEntry);
// Log entries are copied out of the driver's answer as raw bytes in steps of this size, so a
// change of the layout has to stop the build.
static_assert(kEntryBytes == 40, "the driver's log entry");

// Every request goes through control(), which opens the device on first use. The handle then stays
// open between calls, is counted by the driver like any other, and is given up only by
// setPresent() and the destructor.
class TestDriver final : public CardDevice {
public:
    ~TestDriver() override { closeOwn(); }
    const char *name() const override { return "test driver"; }
    // A failed open is not remembered: the next call tries again.
    bool available() override { return own() != INVALID_HANDLE_VALUE; }
    bool reset() override { return control(QV7200T_RESET_MODEL, nullptr, 0); }
    bool queueSamples(const RawSample *samples, std::uint32_t count) override {
        // In pieces, so that no request grows past what the system buffers at once.
        for (std::uint32_t done = 0; done < count;) {
            // At 16 bytes a record a piece is at most 64 KiB; 10000 records go as 4096, 4096 and
            // 1808. If a piece fails, those before it have already been sent.
            const std::uint32_t n = count - done < 4096 ? count - done : 4096;
            if (!control(QV7200T_QUEUE_SAMPLES, samples + done, n * sizeof(RawSample))) return false;
            done += n;
        }
        return true;
    }
    bool setFirmwareWord(std::uint16_t word) override { return control(QV7200T_SET_FIRMWARE_WORD, &word, 2); }
    bool setFineCounterPeriod(std::uint32_t period) override { return control(QV7200T_SET_FINE_PERIOD, &period, 4); }
    bool setReadLimit(std::uint32_t records) override { return control(QV7200T_SET_READ_LIMIT, &records, 4); }
    bool setOverflow(std::uint32_t flag) override { return control(QV7200T_SET_OVERFLOW, &flag, 4); }
    bool failRequest(std::uint32_t code, std::uint32_t after, std::uint32_t times) override {
        const std::uint32_t words[3] = {code, after, times};
        return control(QV7200T_FAIL_REQUEST, words, sizeof words);
    }
    std::optional<std::uint16_t> registerValue(std::uint16_t reg) override {
        // One variable carries the register's number in and its value out.
        std::uint16_t value = reg;
        if (!control(QV7200T_READ_REGISTER, &value, 2, &value, 2)) return std::nullopt;
        return value;
    }
    std::vector<LoggedRequest> log() override {
        std::vector<LoggedRequest> out;
        // Room for 4 leading bytes and 256 entries. The same buffer is input and output, so the
        // start index is written into it again before each request.
        std::vector<unsigned char> buffer(4 + 256 * kEntryBytes);
        for (;;) {
            // The number of entries collected so far is the index of the next one wanted.
            std::uint32_t from = static_cast<std::uint32_t>(out.size());
            std::memcpy(buffer.data(), &from, 4);
            DWORD got = 0;
            if (!control(QV7200T_READ_LOG, buffer.data(), 4, buffer.data(), static_cast<DWORD>(buffer.size()), &got) ||
                got < 4) {
                // A failed request ends the log early with what was collected so far.
                return out;
            }
            const std::uint32_t entries = (got - 4) / kEntryBytes;
            for (std::uint32_t i = 0; i < entries; ++i) {
                Qv7200tLogEntry e;
                std::memcpy(&e, buffer.data() + 4 + i * kEntryBytes, kEntryBytes);
                // The entry stores a limited number of input bytes, while inputSize is the size
                // that was passed and may be larger. The copy stops at what is stored; the size is
                // handed on unchanged.
                const std::uint32_t kept =
                    e.inputSize < QV7200T_LOG_INPUT_BYTES ? e.inputSize : QV7200T_LOG_INPUT_BYTES;
                out.push_back({e.code, e.inputSize, std::vector<std::uint8_t>(e.input, e.input + kept), e.outputSize});
            }
            // Only an answer without entries ends the loop, so one further request follows the
            // last entry.
            if (entries == 0) return out;
        }
    }
    std::uint32_t capacity() const override { return QV7200T_BUFFER_CAPACITY; }
    // The system may deliver a close to the driver after CloseHandle has returned (Wine
    // does): the count is read until it has held still for 100 ms, for 2 s at most.
    std::uint32_t openCount() override {
        // No real count has this value, so the first reading is not taken for a repeat.
        std::uint32_t last = 0xFFFFFFFF;
        int still = 0;
        for (int i = 0; i < 100 && still < 5; ++i) {
            std::uint32_t n = 0;
            if (!control(QV7200T_OPEN_COUNT, nullptr, 0, &n, 4)) return 0xFFFFFFFF;
            // Five repeats in a row end the loop, and any change starts the count again: readings
            // of 3, 2, 2, 2, 2, 2, 2 stop at the seventh with 2.
            still = n == last ? still + 1 : 0;
            last = n;
            if (still < 5) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return last - 1;  // without this device's own handle
    }
    bool setPresent(bool present) override {
        // Windows does not finish unloading a driver while a handle to its device is open, so this
        // one must go before the stop. The next request opens a new one.
        closeOwn();
        SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
        if (manager == nullptr) return false;
        SC_HANDLE service = OpenServiceA(manager, serviceName(), SERVICE_START | SERVICE_STOP | SERVICE_QUERY_STATUS);
        bool ok = false;
        if (service != nullptr) {
            SERVICE_STATUS status{};
            if (present) {
                // A service already in the wanted state counts as success, here and for the stop
                // below.
                ok = StartServiceA(service, 0, nullptr) || GetLastError() == ERROR_SERVICE_ALREADY_RUNNING;
            } else {
                ok = ControlService(service, SERVICE_CONTROL_STOP, &status) ||
                     GetLastError() == ERROR_SERVICE_NOT_ACTIVE;
            }
            const DWORD wanted = present ? SERVICE_RUNNING : SERVICE_STOPPED;
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            // Start and stop requests can return before the service has reached its state, so that
            // is polled every 50 ms, for about 30 s at most.
            while (ok) {
                if (!QueryServiceStatus(service, &status)) ok = false;
                if (!ok || status.dwCurrentState == wanted) break;
                if (std::chrono::steady_clock::now() > deadline) ok = false;
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            CloseServiceHandle(service);
        }
        CloseServiceHandle(manager);
        // After a start, reset() opens a new handle and so also shows that the driver answers.
        // After a stop nothing may be sent, as there is no device to open.
        return ok && (!present || reset());
    }
    std::optional<std::uint64_t> pausedMs() override { return std::nullopt; }
    // The driver keeps the last open that asked for no buffering: the library's, since this
    // device's own handle asks for none.
    std::optional<OpenParameters> lastOpen() override {
        std::uint32_t words[3] = {};
        if (!control(QV7200T_LAST_OPEN, nullptr, 0, words, sizeof words)) return std::nullopt;
        return OpenParameters{words[0], words[1], words[2]};
    }
    bool sharedAcrossProcesses() const override { return true; }

private:
    static const char *serviceName() {
        const char *name = std::getenv("VEXA_TEST_DRIVER_SERVICE");
        // A variable that is set but empty counts as unset.
        return name != nullptr && *name != '\0' ? name : "qv7200t";
    }
    HANDLE own() {
        if (handle_ == INVALID_HANDLE_VALUE) {
            // The flags must stay without FILE_FLAG_NO_BUFFERING: lastOpen() tells the library's
            // open from this one by it.
            handle_ = CreateFileA("\\\\.\\QV7200", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        }
        return handle_;
    }
    void closeOwn() {
        if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
        // Marks the handle as gone, so that own() opens the device again and a second close does
        // nothing.
        handle_ = INVALID_HANDLE_VALUE;
    }
    bool control(DWORD code, const void *in, DWORD inSize, void *out = nullptr, DWORD outSize = 0,
                 DWORD *got = nullptr) {
        // DeviceIoControl needs a place for the byte count when it is called without an
        // OVERLAPPED, even if the caller of control() does not want it.
        DWORD n = 0;
        const BOOL ok = DeviceIoControl(own(), code, const_cast<void *>(in), inSize, out, outSize, &n, nullptr);
        if (got != nullptr) *got = n;
        return ok != 0;
    }
    HANDLE handle_ = INVALID_HANDLE_VALUE;
};

}  // namespace

CardDevice &Device() {
    // Created at the first call and destroyed at the end of the process, which closes the handle.
    static TestDriver device;
    return device;
}

}  // namespace vexa::test
