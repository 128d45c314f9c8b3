#ifndef ZU_SOFT_DEVICE_GEV_H
#define ZU_SOFT_DEVICE_GEV_H

#include "IZuSoftDeviceGEV.h"
#include "IZuSWStreamingChannelSource.h"
#include "IZuVirtualDeviceGEVEventSink.h"
#include "IZuUserSetNotify.h"
#include "IZuMessageChannel.h"
#include "IZuVirtualDeviceGEVInfo.h"
#include "IZuVirtualDeviceGEVStatistics.h"

/// A software GigE Vision device.
///
/// Add one channel source per stream, register an event sink, then Start
/// on a local interface: the device answers GVCP, serves its GenICam XML
/// and streams GVSP from its own threads until Stop or destruction.
class ZU_API ZuSoftDeviceGEV : public IZuSoftDeviceGEV
{
public:
    /// Builds a device that is not running.
    ZuSoftDeviceGEV();
    /// Destroys the device, stopping it first.
    virtual ~ZuSoftDeviceGEV();

    /// Sets the number of user sets besides the default one; before Start only.
    /// @param aCount Number of user sets, at most 256.
    /// @return ZU_OK; ZU_INVALID_PARAMETER above 256; ZU_STATE_ERROR while running.
    virtual ZuResult SetUserSetCount(uint32_t aCount);
    /// Binds the object told when a user set is saved or loaded, in place of
    /// the one bound before.
    /// @param aUserSetNotify The object, or null for none.
    /// @return ZU_OK.
    virtual ZuResult SetUserSetNotify(IZuUserSetNotify *aUserSetNotify);
    /// Sets the handler told of each action signal that matches one of the
    /// device's action groups.
    /// @param aActionHandler The handler, or null for none.
    /// @return ZU_OK.
    virtual ZuResult SetActionHandler(ZuVirtualDeviceLib::IActionHandler *aActionHandler);
    /// Registers an event sink: it creates custom registers and features in
    /// Start and hears of controllers from then on.
    /// @param aEventSink The sink.
    /// @return ZU_OK; ZU_INVALID_PARAMETER if the sink is null or already registered.
    virtual ZuResult RegisterEventSink(IZuVirtualDeviceGEVEventSink *aEventSink);
    /// Unregisters an event sink; one that is not registered is gone already.
    /// @param aEventSink The sink.
    /// @return ZU_OK; ZU_INVALID_PARAMETER if the sink is null.
    virtual ZuResult UnregisterEventSink(IZuVirtualDeviceGEVEventSink *aEventSink);
    /// Starts the device on the local interface with the given MAC address:
    /// describes the sources, takes their buffers, creates the custom
    /// registers and features, writes the GenICam XML, then serves
    /// controllers from its own threads until Stop.
    /// @param aMACAddress MAC address, as 00:11:22:33:44:55; 02:00:7F:xx:yy:zz
    ///   is the loopback address 127.xx.yy.zz.
    /// @return ZU_OK; ZU_STATE_ERROR if already running; ZU_INVALID_PARAMETER
    ///   if the MAC address is not valid, or a source, a register or a
    ///   feature is refused (with a description); ZU_NOT_ENOUGH_MEMORY if a
    ///   source allocates no buffer; ZU_NETWORK_ERROR if the interface's
    ///   sockets cannot be opened.
    virtual ZuResult Start(const ZuString &aMACAddress);
    /// Stops the device; called from one of the device's own callbacks, it
    /// has another thread stop it.
    /// @return ZU_OK; ZU_STATE_ERROR if not running.
    virtual ZuResult Stop();
    /// Returns the device's identity, or null while it is not running.
    /// Inside Start it is there too, for Start's own callbacks: the XML
    /// file's version and GUIDs can be set until Start creates the file.
    /// @return The identity, or null.
    virtual IZuVirtualDeviceGEVInfo *GetInfo();
    /// Returns the device's register map, or null while it is not running
    /// (inside Start it is there once registers are being created).
    /// @return The register map, or null.
    virtual IZuRegisterMap *GetRegisterMap();
    /// Returns the device's statistics, or null while it is not running.
    /// @return The statistics, or null.
    virtual IZuVirtualDeviceGEVStatistics *GetStatistics();
    /// Returns the device's messaging channel, or null while it is not running.
    /// @return The messaging channel, or null.
    virtual IZuMessageChannel *GetMessagingChannel();
    /// Returns the device's GenICam XML file, as the last Start wrote it.
    /// @param aString Receives the XML.
    /// @return ZU_OK, after Start whether it succeeded or failed; ZU_STATE_ERROR if Start was never called.
    virtual ZuResult GetGenICamXMLFile(ZuString &aString) const;
    /// Adds a stream channel fed by a source; before Start only.
    /// @param aSource The source; it must outlive the device.
    /// @return ZU_OK; ZU_INVALID_PARAMETER if null; ZU_STATE_ERROR while running; ZU_NOT_SUPPORTED when the device has four streams already.
    virtual ZuResult AddStream(IZuSWStreamingChannelSource *aSource);
    /// Enables the optional TCP transport besides UDP, from the next Start.
    /// @param aEnabled Whether it is enabled.
    /// @return ZU_OK.
    virtual ZuResult SetTCPTransportEnabled(bool aEnabled);
    /// Makes RTP selectable as the transport of each stream channel, from the next Start.
    /// @param aEnabled Whether it is selectable.
    /// @return ZU_OK.
    virtual ZuResult SetRTPProtocolEnabled(bool aEnabled);
    /// Makes GenDC selectable for streaming, from the next Start.
    /// @param aEnabled Whether it is selectable.
    /// @return ZU_OK.
    virtual ZuResult SetGenDCEnabled(bool aEnabled);

    /// Stamps each buffer when it is queued for sending (the default);
    /// false leaves the buffer's own timestamp.
    /// @param aEnabled Whether the device stamps buffers.
    /// @return ZU_OK.
    ZuResult SetStreamTimestamping(bool aEnabled);

#ifndef SWIG
    ZuSoftDeviceGEV(const ZuSoftDeviceGEV &) = delete;
    ZuSoftDeviceGEV &operator=(const ZuSoftDeviceGEV &) = delete;

    struct Impl;
    Impl &GetImpl() const { return *mImpl; }

private:
    Impl *mImpl;
#endif
};

#endif
