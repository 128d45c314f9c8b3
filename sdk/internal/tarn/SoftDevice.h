#ifndef TARN_SOFT_DEVICE_H
#define TARN_SOFT_DEVICE_H

// Process-wide hooks of the software devices for the bindings.

#include "ZuBaseApi.h"
#include "ZuResult.h"

#include <memory>

class IZuVirtualDeviceGEVEventSink;
class IZuUserSetNotify;
class IZuSWStreamingChannelSource;
class IZuRegisterEventSink;
class IZuRegisterFactory;

namespace tarn {

// The register that a device's register factory creates next keeps this
// alive with it: the application object of its sink (aWhich 0, held as a
// binding holds the sinks it registers, tarn::Holds) or of its context (1).
ZU_API void HoldForNextRegister(IZuRegisterFactory *aFactory, int aWhich, std::shared_ptr<void> aHold);

} // namespace tarn

#endif
