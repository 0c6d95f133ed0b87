#pragma once

// The application as a login item (an XDG autostart entry).
class LoginItemService {
public:
    virtual ~LoginItemService() = default;
    virtual bool isEnabled() const = 0;
    virtual bool registerItem() = 0;    // true on success
    virtual bool unregisterItem() = 0;  // true on success
};
