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
// of range and numbers that do not fit. The sensor sends no replies: nothing is ever queued for
// the host to read.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vexa::sim {

// Hands bytes the host wrote to the sensor. Takes the card's clock, then the scanner's lock.
void SensorReceive(const void *data, std::size_t size);

// Registers the sensor's serial device as COM<number> (see VexaSimAttachSensor), in place of any
// device there before. False when the number is below 1.
bool RegisterSensorPort(int number);

}  // namespace vexa::sim
