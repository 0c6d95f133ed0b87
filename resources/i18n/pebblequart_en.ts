<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="en">
<context>
    <name></name>
    <message id="app_title">
        <source>Pebblequart</source>
        <translation>Pebblequart</translation>
    </message>
    <message id="reorder_devices_help">
        <source>Drag devices to rank them. While automatic switching is on, the highest-ranked connected device becomes the default. Click a device to use it right away; this turns automatic switching off for that list.</source>
        <translation>Drag devices to rank them. While automatic switching is on, the highest-ranked connected device becomes the default. Click a device to use it right away; this turns automatic switching off for that list.</translation>
    </message>
    <message id="donation_title">
        <source>Enjoying Pebblequart?</source>
        <translation>Enjoying Pebblequart?</translation>
    </message>
    <message id="donation_message">
        <source>Pebblequart is free and made in spare time. If it makes your day a little easier, a small donation helps keep it going.</source>
        <translation>Pebblequart is free and made in spare time. If it makes your day a little easier, a small donation helps keep it going.</translation>
    </message>
    <message id="donation_donate">
        <source>Donate</source>
        <translation>Donate</translation>
    </message>
    <message id="input">
        <source>Input</source>
        <translation>Input</translation>
    </message>
    <message id="output">
        <source>Output</source>
        <translation>Output</translation>
    </message>
    <message id="input_devices">
        <source>Input Devices</source>
        <translation>Input Devices</translation>
    </message>
    <message id="output_devices">
        <source>Output Devices</source>
        <translation>Output Devices</translation>
    </message>
    <message id="auto_switch_enabled">
        <source>Automatic switching is on</source>
        <translation>Automatic switching is on</translation>
    </message>
    <message id="auto_switch_disabled">
        <source>Automatic switching is off</source>
        <translation>Automatic switching is off</translation>
    </message>
    <message id="new_multi_device">
        <source>New Multi Device</source>
        <translation>New Multi Device</translation>
    </message>
    <message id="ignored_count" numerus="yes">
        <source>%n ignored device(s)</source>
        <translation>
            <numerusform>%n ignored device</numerusform>
            <numerusform>%n ignored devices</numerusform>
        </translation>
    </message>
    <message id="unignore_device">
        <source>Stop ignoring this device</source>
        <translation>Stop ignoring this device</translation>
    </message>
    <message id="move_to_top">
        <source>Move to Top</source>
        <translation>Move to Top</translation>
    </message>
    <message id="ignore_device">
        <source>Ignore Device</source>
        <translation>Ignore Device</translation>
    </message>
    <message id="forget_offline_device">
        <source>Forget Device</source>
        <translation>Forget Device</translation>
    </message>
    <message id="merge_with">
        <source>Merge With</source>
        <translation>Merge With</translation>
    </message>
    <message id="rename_action">
        <source>Rename</source>
        <translation>Rename</translation>
    </message>
    <message id="delete_action">
        <source>Delete</source>
        <translation>Delete</translation>
    </message>
    <message id="cancel">
        <source>Cancel</source>
        <translation>Cancel</translation>
    </message>
    <message id="delete_aggregate_confirm_title">
        <source>Delete Multi Device?</source>
        <translation>Delete Multi Device?</translation>
    </message>
    <message id="delete_aggregate_confirm_message">
        <source>“%1” will be removed from the sound system and from your lists. This cannot be undone.</source>
        <translation>“%1” will be removed from the sound system and from your lists. This cannot be undone.</translation>
    </message>
    <message id="no_devices_available">
        <source>No devices available</source>
        <translation>No devices available</translation>
    </message>
    <message id="aggregate_name_placeholder">
        <source>Multi device name</source>
        <translation>Multi device name</translation>
    </message>
    <message id="settings_check_updates">
        <source>Check for Updates…</source>
        <translation>Check for Updates…</translation>
    </message>
    <message id="update_no_feed">
        <source>This build has no update feed. Updates come from where you installed Pebblequart, such as your package manager.</source>
        <translation>This build has no update feed. Updates come from where you installed Pebblequart, such as your package manager.</translation>
    </message>
    <message id="settings_update_available">
        <source>Update Available…</source>
        <translation>Update Available…</translation>
    </message>
    <message id="settings_add_login_items">
        <source>Start at Login</source>
        <translation>Start at Login</translation>
    </message>
    <message id="settings_remove_login_items">
        <source>Don’t Start at Login</source>
        <translation>Don’t Start at Login</translation>
    </message>
    <message id="settings_clean_inactive">
        <source>Clean Up Inactive Devices</source>
        <translation>Clean Up Inactive Devices</translation>
    </message>
    <message id="settings_get_support">
        <source>Get Support</source>
        <translation>Get Support</translation>
    </message>
    <message id="settings_quit">
        <source>Quit Pebblequart</source>
        <translation>Quit Pebblequart</translation>
    </message>
    <message id="status_menu_open">
        <source>Open Pebblequart</source>
        <translation>Open Pebblequart</translation>
    </message>
    <message id="status_menu_close">
        <source>Close Pebblequart</source>
        <translation>Close Pebblequart</translation>
    </message>
    <message id="login_items_title">
        <source>Start Pebblequart at login?</source>
        <translation>Start Pebblequart at login?</translation>
    </message>
    <message id="login_items_message">
        <source>Pebblequart can start when you log in, so your preferred audio devices are always in place. You can change this later in the settings menu.</source>
        <translation>Pebblequart can start when you log in, so your preferred audio devices are always in place. You can change this later in the settings menu.</translation>
    </message>
    <message id="alert_yes">
        <source>Yes</source>
        <translation>Yes</translation>
    </message>
    <message id="alert_no">
        <source>No</source>
        <translation>No</translation>
    </message>
</context>
</TS>
