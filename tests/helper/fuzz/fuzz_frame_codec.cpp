// Feeds arbitrary bytes to the frame codec as a byte stream, the way both
// ends of a connection read it, in reads of varying size.
#include "xpc/xpc_frame.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0) return 0;
    xpc::FrameReader reader;
    // The first byte picks how the stream is cut into reads.
    const size_t step = 1 + data[0] % 64;
    size_t offset = 1;
    QByteArray payload;
    while (offset < size) {
        const size_t take = std::min(step, size - offset);
        reader.append(reinterpret_cast<const char *>(data + offset), qsizetype(take));
        offset += take;
        for (;;) {
            const auto status = reader.next(&payload);
            if (status == xpc::FrameReader::Status::Broken) return 0;
            if (status == xpc::FrameReader::Status::NeedMore) break;
            if (payload.size() > xpc::maxFramePayload) std::abort();
            if (const auto request = xpc::parseRequest(payload)) {
                // What parses encodes again (texts may grow, so within the cap or not
                // at all) and parses back to as many texts under the same id.
                const QByteArray again = xpc::encodeRequest(*request);
                if (!again.isEmpty()) {
                    const auto back = xpc::parseRequest(again.mid(xpc::frameHeaderBytes));
                    if (!back || back->id != request->id || back->arguments.size() != request->arguments.size()) std::abort();
                }
            }
            if (const auto frame = xpc::parseServiceFrame(payload)) {
                if (const auto *reply = std::get_if<xpc::Reply>(&*frame)) {
                    const QByteArray again = xpc::encodeReply(*reply);
                    if (!again.isEmpty()) {
                        const auto back = xpc::parseServiceFrame(again.mid(xpc::frameHeaderBytes));
                        if (!back || !std::holds_alternative<xpc::Reply>(*back)
                            || std::get<xpc::Reply>(*back).values.size() != reply->values.size())
                            std::abort();
                    }
                }
            }
        }
        if (reader.buffered() > xpc::frameHeaderBytes + xpc::maxFramePayload) std::abort();
    }
    return 0;
}
