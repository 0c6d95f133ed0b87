#pragma once
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "../hal/AudioHardware.h"

// What a sink's or source's properties say about it, free of libpulse so it can be tested
// on plain values.
struct DeviceTraits {
    std::string bus;           // device.bus
    std::string api;           // device.api
    std::string formFactor;    // device.form_factor
    std::string deviceClass;   // device.class
    std::string factory;       // factory.name (PipeWire)
    std::string virtualNode;   // node.virtual (PipeWire)
    std::string profile;       // device.profile.name
    std::string activePort;    // the active port's name
    std::string driver;        // the server's driver name ("module-null-sink.c", ...)
};

// The transport code the traits tell, or nullopt when nothing does.
std::optional<uint32_t> transportFromTraits(const DeviceTraits& traits);

// The file of the themed icon `iconName` in the XDG icon folders (every theme, hicolor
// first), or nullopt when there is none or the name is not a plain icon name. Walks the
// folders: can take long on a cold disk.
std::optional<std::string> lookUpThemedIcon(const std::string& iconName);

// Themed icon files by name, found on a thread of its own so that whoever asks never touches
// the disk: an unknown name is answered "none yet" and looked up in the background, and
// `changed` reports it when found. A known file is answered as known and checked in the
// background; one that has gone is looked for again. Answers are kept until refresh(),
// which looks every name up again (the icon theme changed) while the old answers still serve.
class ThemedIconFinder {
public:
    using Lookup = std::function<std::optional<std::string>(const std::string& name)>;
    // A name's answer differs from the one given before. On the finder's thread, with none of
    // its locks held; never after stop().
    using Changed = std::function<void(const std::string& name, const std::optional<Url>& url)>;

    explicit ThemedIconFinder(Changed changed, Lookup lookup = lookUpThemedIcon);
    ~ThemedIconFinder();
    ThemedIconFinder(const ThemedIconFinder&) = delete;
    ThemedIconFinder& operator=(const ThemedIconFinder&) = delete;

    // The answer known now; an unknown name is queued and reads as nullopt until found.
    // Never touches the disk.
    std::optional<Url> url(const std::string& iconName);
    // The answer known now, and nothing else: no lookup queued, no thread woken.
    std::optional<Url> known(const std::string& iconName);
    // What url() queues besides its answer, for several names at once: unknown names are
    // looked up, known files checked again.
    void check(const std::vector<std::string>& iconNames);
    void refresh();
    // Waits for the lookup in progress; nothing is looked up or reported after it.
    void stop();

private:
    struct Job {
        std::string name;
        bool checkOnly;  // the known file may have gone: look again only then
    };
    void run();
    void queue(const std::string& name, bool checkOnly = false);  // mutex_ held
    void see(const std::string& name);                            // mutex_ held: url()'s queueing

    const Changed changed_;
    const Lookup lookup_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::map<std::string, std::optional<std::string>> files_;  // every name asked for
    std::deque<Job> queue_;
    bool stopping_ = false;
    std::thread thread_;  // started by the first name queued
};

// Every byte of `text` as %XX, except ASCII letters, digits and the characters of `alsoPlain`.
std::string percentEncoded(const std::string& text, std::string_view alsoPlain);

// "file://" + the path, percent-encoded where a URL needs it.
std::string fileURL(const std::string& path);
