// The simulated QV7200's serial link: the commands it understands and the in-process serial
// device through which the library's port functions reach it.
//
// Commands, each taken as soon as its last byte arrives (bytes may come in any pieces):
//   "DA1T2X3"     puts the sensor in its card data mode (no line end follows it)
//   "S<n>\n"      sample period n in microseconds, 1 to 9,999,999: the sensor samples every n us
//                 from the moment the line end arrives
//   "F<n>\n"      the F value n (any 32-bit number), which sets the sensor's resolution on card
//                 model 0 together with the period
// A line end may be CR LF. Anything else is ignored up to the next line end, as are periods out
// of range and numbers that do not fit.
//
// The sensor talks back: bytes queued on its side (SensorSend, VexaSimSensorSend) reach the
// host at their time on the card's clock, and a line that matches one of the sensor's replies
// (the configuration's) queues the reply at once. The host reads them as from a serial port:
// what has arrived, at once, never waiting.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "sim/card.h"

namespace vexa::sim {

// Hands bytes the host wrote to a card's sensor. Takes the clock, then the scanner's lock.
void SensorReceive(const void *data, std::size_t size, std::uint32_t card = SelectedCard());

// Queues bytes on the sensor's side of a card's link, to arrive afterMs milliseconds from now.
void SensorSend(std::uint32_t card, std::string bytes, std::uint64_t afterMs);

// Puts a card's sensor behind COM<number> as its serial device (see VexaSimAttachSensor), in
// place of any device there before; the sensor leaves the COM number it had, and another
// card's sensor leaves this one. 0 takes the sensor off its port. False when the number is
// below 0.
bool RegisterSensorPort(std::uint32_t card, int number);

// The card whose sensor is on COM<number>, or -1.
int SensorCardOfPort(int number);

}  // namespace vexa::sim
