// In-process serial devices: an object of the program's own (the simulated sensor, a test's
// loop-back) that the library's port functions reach as COM<n>, without a tty or a driver.
//
// A backend's openComm looks a COM<n> name up here first; a device registered under n is
// opened in place of any system port of that number, and every serial call on the handle then
// goes to the device. Like a system port, a device is opened exclusively: while one handle on
// it is open, another open of COM<n> fails with ERROR_ACCESS_DENIED.
//
// Only the standard library is used here, so that every build (the native one and the Windows
// simulator) can put the same device behind a COM port; DevicePort below answers the serial
// calls on such a handle for every backend.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#include "host/host.h"
#include "vexa.h"

namespace vexa::host {

// Threads: a backend calls the members from any thread, and one read and one write may come
// at the same time (the port functions allow one of each on a record at once); a device guards
// its own state. No member may block for long, nor call back into the library's port functions.
class CommDevice {
public:
    virtual ~CommDevice() = default;

    // Bytes the host sends to the device (WriteFile). Takes as many as it can within timeoutMs
    // milliseconds (the port's write time-out; 0: no limit) and returns how many it took; the
    // host reports the write done with that count. A device that takes everything at once
    // may ignore the time-out.
    virtual std::size_t write(const std::uint8_t *data, std::size_t size, std::uint32_t timeoutMs) = 0;
    // Bytes the device has sent that wait for the host to read them (ClearCommError's cbInQue).
    virtual std::size_t queued() = 0;
    // Moves up to size of the waiting bytes into buffer, in order, and returns how many: at once,
    // never waiting for more (a read completes with what has arrived, even nothing).
    virtual std::size_t read(std::uint8_t *buffer, std::size_t size) = 0;
    // Discards the waiting input (input) and output the device has not yet taken (output), as
    // PurgeComm's RXCLEAR and TXCLEAR do.
    virtual void purge(bool input, bool output) = 0;
    // SetCommState: true when the device takes these line settings (baud rate, data bits,
    // parity, stop bits, handshake), false to refuse them, as a port refuses a rate it cannot
    // run; a refused DCB changes nothing.
    virtual bool setLineSettings(const VexaDCB &dcb) = 0;
    // Raises or lowers the DTR line (EscapeCommFunction SETDTR / CLRDTR). False when the device
    // has no DTR line to drive. The DTR and RTS controls of an applied DCB come only through
    // setLineSettings.
    virtual bool setDtr(bool raised) = 0;
};

// Puts device behind COM<number>, replacing the one registered there before; a handle already
// open on the old device keeps using it. A null device unregisters the number.
void RegisterComDevice(int number, std::shared_ptr<CommDevice> device);
void UnregisterComDevice(int number);

// Puts a system port of another name behind COM<number> (on the POSIX backend a tty path, in
// place of /dev/ttyS<number-1>); a null or empty path takes the mapping away. False where the
// backend has no such mapping (Win32, whose COM names are the system's own).
bool MapComPort(int number, const char *path);

// Where in-process devices stand in for the system's serial ports (the simulator, which calls
// this as it is loaded), a COM number with no device behind it reaches a system port only where
// MapComPort put one on purpose; every other open of it fails as with a port that does not
// exist (ERROR_FILE_NOT_FOUND). Without it, COM<n> is the system's port of that name.
void ReachSystemPortsOnlyWhenMapped();
bool SystemPortsOnlyWhenMapped();

// For the backends. The number of a "COM<n>" name, also in its "\\.\COM<n>" form: n a decimal
// number with an optional minus sign that fits 32 bits. False for any other name.
bool ParseComName(const char *name, int *number);
// Opens the device registered under number for one handle: null when none is registered
// (*busy false) or when it is open already (*busy true). The backend gives it back with
// ReleaseComDevice when the handle is closed.
std::shared_ptr<CommDevice> ClaimComDevice(int number, bool *busy);
void ReleaseComDevice(const CommDevice *device);

// The DCB a port reports before any SetCommState: 8N1 at the rate, no handshake, DTR and RTS
// enabled, as a freshly opened Win32 port reports.
VexaDCB DefaultDcb(std::uint32_t rate);

// One open handle on a device, with what a Win32 port remembers of it (the DCB last applied,
// the time-outs), answering the Host serial calls of the same names. Each returns nonzero on
// success, or 0 with *error set to the Win32 error code for GetLastError.
//
// Transfers complete within the call, so none is ever pending: a read returns at once with
// what has arrived (even nothing), whatever read time-outs were set; a write waits until the
// device has taken the bytes or the write time-out has run out, and succeeds with the count
// taken; both leave their count in the OVERLAPPED block (InternalHigh), where
// getOverlappedResult finds it. cancelIo has nothing to cancel. Thread-safe.
class DevicePort {
public:
    // claimed: the device came from ClaimComDevice, and is given back when the port goes.
    DevicePort(std::shared_ptr<CommDevice> device, bool claimed, const VexaDCB &dcb);
    ~DevicePort();
    DevicePort(const DevicePort &) = delete;
    DevicePort &operator=(const DevicePort &) = delete;

    int purgeComm(std::uint32_t flags, std::uint32_t *error);
    int setCommTimeouts(const CommTimeouts &timeouts);
    int getCommState(VexaDCB *dcb, std::uint32_t *error);
    int setCommState(const VexaDCB *dcb, std::uint32_t *error);
    int escapeCommFunction(std::uint32_t function, std::uint32_t *error);
    int clearCommError(std::uint32_t *errors, CommStatus *status);
    int readFile(void *buffer, std::uint32_t size, std::uint32_t *done, VexaOverlapped *overlapped,
                 std::uint32_t *error);
    int writeFile(const void *data, std::uint32_t size, std::uint32_t *done, VexaOverlapped *overlapped,
                  std::uint32_t *error);
    int getOverlappedResult(VexaOverlapped *overlapped, std::uint32_t *done, std::uint32_t *error);

private:
    std::shared_ptr<CommDevice> device_;
    bool claimed_;
    std::mutex m_;  // guards dcb_ and timeouts_
    VexaDCB dcb_;
    CommTimeouts timeouts_{};
};

}  // namespace vexa::host
