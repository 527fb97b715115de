/*
 * Builds the list of RTSP endpoints to open by collecting each source's streams in a map keyed by
 * path and turning every group that is kept into one endpoint. The wanted names are used twice,
 * first to filter groups while the list is built and then to check the finished list. The check
 * has to come last, because a name may belong to any of the sources.
 */
#include "videotools/scrubber/decode/rtsp_endpoint_description.hpp"

#include "utils/trace.hpp"

#include <boost/format.hpp>

#include <algorithm>
#include <map>
#include <stdexcept>

namespace korvane {

namespace {

using kind_t = my_rtsp::sdp_t::medium_t::kind_t;

bool carries(const std::vector<rtsp_endpoint_description_t::stream_t>& streams, const std::string& name) {
    return std::any_of(streams.begin(), streams.end(),
                       [&](const auto& stream) { return stream.name == name; });
}

} // namespace

std::vector<rtsp_endpoint_description_t>
find_rtsp_endpoints(const std::vector<schemas::source_preview_t>& sources,
                    const std::optional<std::vector<std::string>>& wanted_names) {
    if (wanted_names)
        for (const auto& name : *wanted_names)
            TRACE2_FREE(boost::format("stream: %s") % name);

    std::vector<rtsp_endpoint_description_t> endpoints;
    for (const auto& source : sources) {
        // std::less on strings orders byte-wise.
        std::map<std::string, std::vector<rtsp_endpoint_description_t::stream_t>> groups;
        // A video stream without a path goes under "/", so it shares an endpoint with an audio
        // stream whose path is "/".
        for (const auto& stream : source.streams)
            groups[stream.path.value_or("/")].push_back({stream.name, stream, kind_t::video});
        for (const auto& stream : source.audio_streams)
            groups[stream.path].push_back({stream.name, stream, kind_t::audio});

        for (auto& group : groups) {
            const std::string& path = group.first;
            auto& streams = group.second;
            // A wanted list that is present but empty matches no group, so the result is empty and
            // nothing is thrown.
            if (wanted_names && std::none_of(wanted_names->begin(), wanted_names->end(),
                                             [&](const std::string& name) { return carries(streams, name); }))
                continue;
            std::optional<url_t::credentials_t> credentials;
            // A username without a password, or the reverse, gives an address without credentials.
            if (source.username && source.password)
                credentials = url_t::credentials_t{*source.username, *source.password};
            rtsp_endpoint_description_t endpoint{
                my_rtsp::rtsp_address_t(source.ip_address, source.port, path, std::move(credentials)),
                source.exclusive_access_password, std::move(streams)};
            // The count is read from the endpoint because the group's vector has been moved from.
            TRACE2_FREE(boost::format("endpoint: %s num streams: %s") % endpoint.address %
                        endpoint.streams.size());
            endpoints.push_back(std::move(endpoint));
        }
    }

    if (wanted_names)
        for (const auto& name : *wanted_names)
            if (std::none_of(endpoints.begin(), endpoints.end(),
                             [&](const auto& endpoint) { return carries(endpoint.streams, name); }))
                throw std::runtime_error("no endpoint for stream '" + name + "'");
    return endpoints;
}

} // namespace korvane
