"""Compression and decompression filters: their Python functions, bit-exact
round trips for every pixel type, and damaged or truncated inputs."""
import os
import struct
import time
import zlib

import numpy as np
import pytest

import tarn_base_310 as tb
import tarn_receive_310 as tr
from support import error_of
from support.images import image_buffer, pixel_types, raw_bytes, view
from support.threads import other_threads_ran_during

m = tr._tarn_receive_310
CLASSES = {"IZuFilter": tr.ZuDecompressionFilter, "ZuCompressionFilter": tr.ZuCompressionFilter,
           "ZuDecompressionFilter": tr.ZuDecompressionFilter}
CUSTOM = -2146959359  # 0x80080001: a maker's own 8-bit type, negative as a signed 32-bit code


def compress(source):
    out = tb.ZuBuffer()
    result, answered = tr.ZuCompressionFilter().Execute(source, out)
    assert result.IsOK() and answered == out
    return out


def encoded_size(compressed):
    """Header, band table and bands: what the encoding occupies of the buffer."""
    data = raw_bytes(compressed)
    bands, payload = struct.unpack_from("<II", data, 36)
    return 48 + 4 * bands + payload


def raw_copy(data):
    """A raw-data buffer holding exactly these bytes."""
    buffer = tb.ZuBuffer(tb.ZuPayloadTypeRawData)
    assert buffer.GetRawData().Alloc(len(data)).IsOK() or len(data) == 0
    if len(data):
        buffer.GetDataPointer()[:] = np.frombuffer(bytes(data), np.uint8)
    return buffer


def decompress(compressed, filter_=None):
    out = tb.ZuBuffer()
    result, answered = (filter_ or tr.ZuDecompressionFilter()).Execute(compressed, out)
    return result, answered


@pytest.mark.parametrize("cls", CLASSES)
def test_golden_error_texts_of_the_filter_family(cls):
    flat = {name: getattr(m, f"{cls}_{name}") for name in ("Execute", "SetThreadCount", "GetThreadCount",
                                                           "GetThreadsPriority", "SetThreadsPriority")}
    obj, buffer = CLASSES[cls](), tb.ZuBuffer()
    cases = [
        ("Execute", (buffer, buffer, buffer), f"argument 1 of type '{cls} *'"),
        ("Execute", (obj, buffer.GetImage(), buffer), "argument 2 of type 'ZuBuffer const *'"),
        ("Execute", (obj, buffer, 3), "argument 3 of type 'ZuBuffer *'"),
        ("GetThreadCount", (None,), f"argument 1 of type '{cls} const *'"),
        ("GetThreadsPriority", (buffer, None), f"argument 1 of type '{cls} const *'"),
        ("GetThreadsPriority", (obj, 3), "argument 2 of type 'uint32_t &'"),
        ("GetThreadsPriority", (obj, None), "argument 2 of type 'uint32_t &'"),
        ("SetThreadCount", (obj, "2"), "argument 2 of type 'uint32_t'"),
        ("SetThreadsPriority", (obj, 1.0), "argument 2 of type 'uint32_t'"),
    ]
    for name, args, tail in cases:
        kind, text = error_of(flat[name], *args)
        null = "invalid null reference " if args[-1] is None and name == "GetThreadsPriority" and args[0] is obj else ""
        assert (kind, text) == (TypeError, f"{null}in method '{cls}_{name}', {tail}"), (name, args)
    assert error_of(flat["SetThreadCount"], obj, -1) == (OverflowError, f"in method '{cls}_SetThreadCount', argument 2 of type 'uint32_t'")


def test_golden_error_texts_of_the_own_operations():
    cf = tr.ZuCompressionFilter()
    for func, args, expected in [
        (m.ZuCompressionFilter_SetEncoding, (cf, "RZC1"), "in method 'ZuCompressionFilter_SetEncoding', argument 2 of type 'ZuEncodingEnum'"),
        (m.ZuCompressionFilter_GetEncoding, (tr.ZuDecompressionFilter(),), "in method 'ZuCompressionFilter_GetEncoding', argument 1 of type 'ZuCompressionFilter const *'"),
        (m.ZuDecompressionFilter_IsCompressed, (cf,), "in method 'ZuDecompressionFilter_IsCompressed', argument 1 of type 'ZuBuffer const *'"),
        (m.ZuDecompressionFilter_GetOutputFormatFor, (3,), "in method 'ZuDecompressionFilter_GetOutputFormatFor', argument 1 of type 'ZuBuffer const *'"),
    ]:
        assert error_of(func, *args) == (TypeError, expected)


def test_the_interface_reaches_each_filters_own_operation():
    source = image_buffer(tb.ZuPixelMono8, 5, 3)
    out = tb.ZuBuffer()
    assert m.IZuFilter_Execute(tr.ZuCompressionFilter(), source, out)[0].IsOK()
    assert out.GetPayloadType() == tb.ZuPayloadTypeMorvekCompressed
    back = tb.ZuBuffer()
    result, answered = m.IZuFilter_Execute(tr.ZuDecompressionFilter(), out, back)
    assert result.IsOK() and answered == back and (view(back) == view(source)).all()
    assert m.IZuFilter_SetThreadCount(tr.ZuCompressionFilter(), 2).GetCode() == tb.ZU_NOT_SUPPORTED
    assert m.IZuFilter_SetThreadCount(tr.ZuDecompressionFilter(), 2).IsOK()
    # The interface's destructor runs the filter's own.
    doomed = tr.ZuDecompressionFilter()
    m.delete_IZuFilter(doomed)
    assert not doomed.this.own()


def test_thread_settings():
    cf, df = tr.ZuCompressionFilter(), tr.ZuDecompressionFilter()
    assert [cf.SetThreadCount(n).GetCode() for n in (0, 1, 4)] == [tb.ZU_NOT_SUPPORTED] * 3
    assert cf.GetThreadCount() == 1 and cf.SetThreadsPriority(0).GetCode() == tb.ZU_NOT_SUPPORTED
    assert df.GetThreadCount() == max(1, os.cpu_count() // 2)
    assert [df.SetThreadCount(n).GetCode() for n in (0, 65)] == [tb.ZU_INVALID_PARAMETER] * 2
    assert df.SetThreadCount(64).IsOK() and df.GetThreadCount() == 64
    assert df.SetThreadCount(1).IsOK() and df.GetThreadCount() == 1
    assert df.SetThreadsPriority(0).IsOK() and df.SetThreadsPriority(100).GetCode() == tb.ZU_INVALID_PARAMETER


def threads():
    return set(os.listdir("/proc/self/task"))


def threads_since(before, expected, seconds=5):
    """How many threads are there that were not in before, once that is
    expected or seconds have passed: a thread joined a moment ago may still
    be listed, as the kernel lets its entry go after it wakes the joiner."""
    until = time.monotonic() + seconds
    while True:
        count = len(threads() - before)
        if count == expected or time.monotonic() > until:
            return count
        time.sleep(0.01)


@pytest.mark.parametrize("count", [None, 1, 3])
def test_the_thread_count_counts_the_caller_of_execute(count):
    before = threads()
    df = tr.ZuDecompressionFilter()
    if count:
        assert df.SetThreadCount(count).IsOK()
    # The filter starts one fewer than it counts: Execute's caller decodes too.
    assert threads_since(before, df.GetThreadCount() - 1) == df.GetThreadCount() - 1
    assert df.GetThreadCount() == (count or max(1, os.cpu_count() // 2))


def test_encoding():
    cf = tr.ZuCompressionFilter()
    assert cf.GetEncoding() == tr.ZuEncodingRZC1 == 0
    assert cf.SetEncoding(tr.ZuEncodingUnknown).GetCode() == tb.ZU_NOT_SUPPORTED
    assert cf.SetEncoding(7).GetCode() == tb.ZU_NOT_SUPPORTED and cf.GetEncoding() == tr.ZuEncodingRZC1
    assert cf.SetEncoding(tr.ZuEncodingRZC1).IsOK()


def test_output_format_is_four_items_whatever_the_outcome():
    plain = image_buffer(tb.ZuPixelRGB8, 3, 2)
    answer = tr.ZuDecompressionFilter.GetOutputFormatFor(plain)
    assert type(answer) is tuple and len(answer) == 4
    assert (answer[0].GetCode(), *answer[1:]) == (tb.ZU_NOT_SUPPORTED, 0, 0, 0)
    assert tr.ZuDecompressionFilter.GetOutputFormatFor(None)[0].GetCode() == tb.ZU_INVALID_PARAMETER
    result, *fmt = tr.ZuDecompressionFilter.GetOutputFormatFor(compress(plain))
    assert result.IsOK() and fmt == [tb.ZuPixelRGB8, 3, 2]
    # A code with its top bit set comes back unsigned.
    custom = compress(image_buffer(CUSTOM, 4, 1))
    assert tr.ZuDecompressionFilter.GetOutputFormatFor(custom)[1:] == (CUSTOM & 0xFFFFFFFF, 4, 1)
    assert [tr.ZuDecompressionFilter.IsCompressed(b) for b in (plain, custom, None)] == [False, True, False]


def test_failed_execute_answers_none():
    source = image_buffer(tb.ZuPixelMono8, 4, 4)
    cf, df = tr.ZuCompressionFilter(), tr.ZuDecompressionFilter()
    for filter_, args, code in [(cf, (source, None), tb.ZU_INVALID_PARAMETER), (cf, (None, source), tb.ZU_INVALID_PARAMETER),
                                (cf, (source, source), tb.ZU_INVALID_PARAMETER), (cf, (raw_copy(b"abc"), tb.ZuBuffer()), tb.ZU_NOT_SUPPORTED),
                                (df, (source, tb.ZuBuffer()), tb.ZU_NOT_SUPPORTED), (df, (None, None), tb.ZU_INVALID_PARAMETER)]:
        result, out = filter_.Execute(*args)
        assert (result.GetCode(), out) == (code, None)


COMPRESSIBLE = {name: code for name, code in pixel_types().items() if tb.ZuPixelTypeGetBitsPerPixel(code)}


@pytest.mark.parametrize("name", sorted(COMPRESSIBLE))
def test_round_trip_is_bit_exact_for_every_pixel_type(name):
    source = image_buffer(COMPRESSIBLE[name], 13, 5, padding_x=3, padding_y=1, seed=len(name))
    source.SetBlockID(9)
    compressed = compress(source)
    assert tr.ZuDecompressionFilter.IsCompressed(compressed)
    result, back = decompress(compressed)
    assert result.IsOK()
    image = back.GetImage()
    assert (image.GetPixelType(), image.GetWidth(), image.GetHeight(), image.GetPaddingX(), image.GetPaddingY()) == \
        (COMPRESSIBLE[name], 13, 5, 3, 1)
    assert (raw_bytes(back) == raw_bytes(source)).all() and back.GetBlockID() == 9


def looks_real(height, width, channels=1, bits=8, seed=0):
    """A smooth scene with sensor noise: what cameras send."""
    rng = np.random.default_rng(seed)
    y, x = np.mgrid[0:height, 0:width]
    scene = (np.sin(x / 37.0) + np.cos(y / 23.0) + 2) / 4 * ((1 << bits) - 1)
    levels = np.stack([scene * (0.6 + 0.2 * c) for c in range(channels)], axis=-1) + rng.normal(0, 2, (height, width, channels))
    return np.clip(levels, 0, (1 << bits) - 1).astype(np.uint8 if bits == 8 else "<u2")


@pytest.mark.parametrize("name, channels, bits", [("Mono8", 1, 8), ("Mono12", 1, 12), ("BayerRG16", 1, 16), ("RGB8", 3, 8)])
def test_real_looking_images_shrink_and_come_back_whole(name, channels, bits):
    pixels = looks_real(480, 640, channels, bits)
    source = image_buffer(COMPRESSIBLE[name], 640, 480, pixels.view(np.uint8).reshape(-1))
    compressed = compress(source)
    assert encoded_size(compressed) < 0.8 * pixels.nbytes
    for threads in (1, 3):
        filter_ = tr.ZuDecompressionFilter()
        filter_.SetThreadCount(threads)
        result, back = decompress(compressed, filter_)
        assert result.IsOK() and (raw_bytes(back) == raw_bytes(source)).all()


def test_output_memory_of_the_right_format_is_written_in_place():
    source = image_buffer(tb.ZuPixelMono16, 64, 32, seed=4)
    compressed = compress(source)
    target = tb.ZuBuffer()
    memory = np.zeros((32, 64, 2), np.uint8)
    assert target.GetImage().Attach(memory, tb.ZuPixelMono16).IsOK()
    assert tr.ZuDecompressionFilter().Execute(compressed, target)[0].IsOK()
    assert (memory.reshape(-1) == raw_bytes(source)).all()


@pytest.fixture(scope="module")
def encoded():
    """A small compressed image, its exact encoding and the image's bytes."""
    source = image_buffer(tb.ZuPixelBayerGB12, 21, 9, padding_x=1, seed=8)
    compressed = compress(source)
    return raw_bytes(compressed)[:encoded_size(compressed)], raw_bytes(source)


def test_encoding_exactly_as_long_as_it_says_decodes(encoded):
    data, image = encoded
    result, back = decompress(raw_copy(data))
    assert result.IsOK() and (raw_bytes(back) == image).all()


def test_every_truncation_is_refused(encoded):
    data, _ = encoded
    df = tr.ZuDecompressionFilter()
    for length in range(len(data)):
        result, out = decompress(raw_copy(data[:length]), df)
        assert result.GetCode() in (tb.ZU_IMAGE_ERROR, tb.ZU_NOT_SUPPORTED) and out is None, length
        assert not tr.ZuDecompressionFilter.IsCompressed(raw_copy(data[:length])) or length >= 48


def test_every_damaged_byte_is_refused(encoded):
    data, image = encoded
    df = tr.ZuDecompressionFilter()
    for at in range(len(data)):
        damaged = data.copy()
        damaged[at] ^= 0x04
        result, out = decompress(raw_copy(damaged), df)
        assert result.GetCode() in (tb.ZU_IMAGE_ERROR, tb.ZU_NOT_SUPPORTED) and out is None, at


def test_header_damage_under_a_right_checksum_is_refused(encoded):
    data, _ = encoded

    def with_field(offset, fmt, value):
        damaged = data.copy()
        struct.pack_into(fmt, damaged, offset, value)
        crc = zlib.crc32(bytes(damaged[:44]) + bytes(damaged[48:48 + 4 * struct.unpack_from("<I", damaged, 36)[0]]))
        struct.pack_into("<I", damaged, 44, crc)
        return damaged

    for offset, fmt, value in [(12, "<I", 22), (16, "<I", 8), (24, "<I", 10**6), (32, "<I", 0), (36, "<I", 0),
                               (40, "<I", 1), (30, "<H", 0), (28, "<B", 9), (8, "<i", tb.ZuPixelMono8)]:
        result, out = decompress(raw_copy(with_field(offset, fmt, value)))
        assert result.GetCode() in (tb.ZU_IMAGE_ERROR, tb.ZU_NOT_SUPPORTED) and out is None, (offset, value)
    # A later version is not for this filter.
    assert decompress(raw_copy(with_field(4, "<H", 2)))[0].GetCode() == tb.ZU_NOT_SUPPORTED


def test_decompression_lets_other_threads_run():
    # A large image, made of tiles (a whole one costs seconds to make).
    pixels = np.tile(looks_real(512, 512), (8, 8))
    compressed = compress(image_buffer(tb.ZuPixelMono8, 4096, 4096, pixels.reshape(-1)))
    df = tr.ZuDecompressionFilter()
    df.SetThreadCount(1)
    # One decompression is brief: on a loaded machine the other thread may
    # not be scheduled within it. A call keeping the lock never lets it in,
    # however often it is made.
    for _ in range(20):
        ran, (result, _) = other_threads_ran_during(df.Execute, compressed, tb.ZuBuffer())
        assert result.IsOK()
        if ran:
            break
    assert ran, "decompression kept the interpreter lock"
