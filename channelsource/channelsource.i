/* Channel sources: the interfaces a Python class implements to describe
 * and feed one stream channel of the software device, and their directors
 * (channelsource/directors.i). */

%include "channelsource/directors.i"

%{
#include "IZuStreamingChannelSource.h"
#include "IZuSWStreamingChannelSource.h"
%}

class IZuRegisterMap;
class IZuRegisterFactory;
class IZuGenApiFactory;

TARN_CHANNEL_SOURCE_OUTVALUES
TARN_CHANNEL_SOURCE_CLASS(IZuStreamingChannelSource)
TARN_CHANNEL_SOURCE_DIRECTOR(IZuStreamingChannelSource)
%include "IZuStreamingChannelSource.h"

TARN_CHANNEL_SOURCE_CLASS(IZuSWStreamingChannelSource)
TARN_SW_SOURCE_DIRECTOR(IZuSWStreamingChannelSource)
/* The camera asks an override for the count without an argument: the
 * base's method, which a source without an override reaches, is callable
 * that way too, and fails as the other pure operations do. */
%feature("shadow") IZuSWStreamingChannelSource::GetTxNumBuffersToUse %{
def GetTxNumBuffersToUse(self, aNumBuffer=None):
    r"""
    GetTxNumBuffersToUse() -> ZuResult, int

    An override returns (result, count): the number of buffers to use, from 4 up to the
    number allocated; (ZU_NOT_IMPLEMENTED, 0) uses them all. The camera calls it without
    an argument; the module function takes one it does not use.
    :rtype: tuple
    """
    return $action(self, aNumBuffer)
%}
%include "IZuSWStreamingChannelSource.h"
%feature("shadow", "") IZuSWStreamingChannelSource::GetTxNumBuffersToUse;

TARN_CHANNEL_SOURCE_CLEAR
