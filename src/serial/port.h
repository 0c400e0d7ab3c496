// The sensor's serial link: the caller's PortRecord, the port's set-up and the operations that
// other parts of the library (the sample-period commands) use on it.
//
// Nothing here takes a lock or keeps a pointer to a record after the call: the record belongs
// to the caller, who keeps open and close apart from every other call on the same record; one
// read and one write may run on a record at the same time.
#pragma once

#include <cstdint>

#include "host/host.h"
#include "vexa.h"

namespace vexa::serial {

// Fetches and clears the port's error flags (ClearCommError) after a failed transfer; its
// result is not examined. The flags are dropped: the library keeps no error code and writes no
// message for a failed call (include/vexa.h), so no diagnostic text is formed from them and
// reportErrors is never read. Only failure paths call it.
void ClearPortErrors(PortRecord &record);

// PurgeComm flags that end pending transfers and empty both driver queues.
constexpr std::uint32_t kPurgeAll = VEXA_PURGE_TXABORT | VEXA_PURGE_RXABORT | VEXA_PURGE_TXCLEAR | VEXA_PURGE_RXCLEAR;
// Driver queue sizes (SetupComm).
constexpr std::uint32_t kQueueSize = 4096;
// The whole write may take this long, whatever its length.
constexpr std::uint32_t kWriteTimeoutMs = 1000;

// Writes the record's open-time values (all but the port handle, the line settings and the two
// events), then creates the read event and the write event into the OVERLAPPED blocks. Events
// the library created earlier into this record and has not released are closed first, so a
// record opened again without a close leaks nothing. Returns 1, or -1 when an event cannot be
// created (then neither new event is left open and both hEvent members are 0).
int SetPortDefaults(PortRecord &record);

// SetPortDefaults, then reads the port's DCB into commState, sets the library's line settings
// (the baud rate given, 8 data bits, no parity, one stop bit, no handshake, DTR and RTS not
// driven by the driver) and applies it. Returns SetCommState's result; 0 without touching the
// DCB when SetPortDefaults could not create the events, since a port without them cannot
// transfer.
int ApplyLineSettings(PortRecord &record, std::uint32_t baudRate);

// Closes the events the library created into the record and sets both hEvent members to 0.
// Handles in hEvent that the library did not create (a fresh record's contents) are neither
// closed nor changed.
void ReleaseEvents(PortRecord &record);

// PurgeComm on the record's port with the flags given; its result.
int PurgePort(PortRecord &record, std::uint32_t flags);

// Writes length bytes with writeOverlapped and waits for the write to end. 1 when it succeeded
// or ended after going pending (also in an error), 0 when WriteFile failed at once.
int WritePort(PortRecord &record, const void *data, std::uint32_t length);

// WritePort of the bytes before the text's terminating zero.
int SendStr(PortRecord &record, const char *text);

}  // namespace vexa::serial
