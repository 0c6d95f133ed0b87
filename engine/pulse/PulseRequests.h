#pragma once
#include <pulse/pulseaudio.h>

#include <cstdint>
#include <string>

#include "PulseOperation.h"

// What the mirror asks of the sound server: records, and our writes. The answers come
// through libpulse's callbacks on the loop thread, never inside the call; a call that
// returns false sent nothing and its callback never runs. The layer sends them on its
// context; tests answer them with records of their own.
class PulseRequests {
public:
    virtual ~PulseRequests() = default;
    virtual bool serverInfo(pa_server_info_cb_t cb, void* userdata) = 0;
    virtual bool sinkList(pa_sink_info_cb_t cb, void* userdata) = 0;
    virtual bool sourceList(pa_source_info_cb_t cb, void* userdata) = 0;
    virtual bool sink(uint32_t index, pa_sink_info_cb_t cb, void* userdata) = 0;
    virtual bool source(uint32_t index, pa_source_info_cb_t cb, void* userdata) = 0;
    virtual bool setDefault(bool output, const std::string& name, pa_context_success_cb_t cb, void* userdata) = 0;
    virtual bool setVolume(bool output, uint32_t index, const pa_cvolume& volume, pa_context_success_cb_t cb,
                           void* userdata) = 0;
    virtual bool setMute(bool output, uint32_t index, bool mute, pa_context_success_cb_t cb, void* userdata) = 0;
};

// The requests on the libpulse context in use, once it is ready. Loop lock held.
class PulseContextRequests final : public PulseRequests {
public:
    void use(pa_context* c) { c_ = c; }
    bool serverInfo(pa_server_info_cb_t cb, void* userdata) override {
        return detach(pa_context_get_server_info(c_, cb, userdata));
    }
    bool sinkList(pa_sink_info_cb_t cb, void* userdata) override {
        return detach(pa_context_get_sink_info_list(c_, cb, userdata));
    }
    bool sourceList(pa_source_info_cb_t cb, void* userdata) override {
        return detach(pa_context_get_source_info_list(c_, cb, userdata));
    }
    bool sink(uint32_t index, pa_sink_info_cb_t cb, void* userdata) override {
        return detach(pa_context_get_sink_info_by_index(c_, index, cb, userdata));
    }
    bool source(uint32_t index, pa_source_info_cb_t cb, void* userdata) override {
        return detach(pa_context_get_source_info_by_index(c_, index, cb, userdata));
    }
    bool setDefault(bool output, const std::string& name, pa_context_success_cb_t cb, void* userdata) override {
        return detach(output ? pa_context_set_default_sink(c_, name.c_str(), cb, userdata)
                             : pa_context_set_default_source(c_, name.c_str(), cb, userdata));
    }
    bool setVolume(bool output, uint32_t index, const pa_cvolume& volume, pa_context_success_cb_t cb,
                   void* userdata) override {
        return detach(output ? pa_context_set_sink_volume_by_index(c_, index, &volume, cb, userdata)
                             : pa_context_set_source_volume_by_index(c_, index, &volume, cb, userdata));
    }
    bool setMute(bool output, uint32_t index, bool mute, pa_context_success_cb_t cb, void* userdata) override {
        return detach(output ? pa_context_set_sink_mute_by_index(c_, index, mute, cb, userdata)
                             : pa_context_set_source_mute_by_index(c_, index, mute, cb, userdata));
    }

private:
    pa_context* c_ = nullptr;
};
