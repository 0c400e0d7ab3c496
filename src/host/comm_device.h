// In-process serial devices: an object of the program's own (the simulated sensor, a test's
// loop-back) that the library's port functions reach as COM<n>, without a tty or a driver.
//
// A backend's openComm looks a COM<n> name up here first; a device registered under n is
// opened in place of any system port of that number, and every serial call on the handle then
// goes to the device. Like a system port, a device is opened exclusively: while one handle on
// it is open, another open of COM<n> fails with ERROR_ACCESS_DENIED.
//
// Only the standard library is used here, so that every build (the native one and the Windows
// simulator) can put the same device behind a COM port.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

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

// For the backends. The number of a "COM<n>" name, also in its "\\.\COM<n>" form: n a decimal
// number with an optional minus sign that fits 32 bits. False for any other name.
bool ParseComName(const char *name, int *number);
// Opens the device registered under number for one handle: null when none is registered
// (*busy false) or when it is open already (*busy true). The backend gives it back with
// ReleaseComDevice when the handle is closed.
std::shared_ptr<CommDevice> ClaimComDevice(int number, bool *busy);
void ReleaseComDevice(const CommDevice *device);

}  // namespace vexa::host
