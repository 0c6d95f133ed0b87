<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="sv" sourcelanguage="en">
<context>
    <name></name>
    <message id="app_title">
        <source>Pebblequart</source>
        <translation>Pebblequart</translation>
    </message>
    <message id="reorder_devices_help">
        <source>Drag devices to rank them. While automatic switching is on, the highest-ranked connected device becomes the default. Click a device to use it right away; this turns automatic switching off for that list.</source>
        <translation>Dra enheterna för att rangordna dem. När automatiskt byte är på blir den högst rankade anslutna enheten standardenhet. Klicka på en enhet för att använda den direkt; då stängs automatiskt byte av för den listan.</translation>
    </message>
    <message id="donation_title">
        <source>Enjoying Pebblequart?</source>
        <translation>Gillar du Pebblequart?</translation>
    </message>
    <message id="donation_message">
        <source>Pebblequart is free and made in spare time. If it makes your day a little easier, a small donation helps keep it going.</source>
        <translation>Pebblequart är gratis och görs på fritiden. Om det gör din dag lite enklare hjälper en liten donation till att hålla det igång.</translation>
    </message>
    <message id="donation_donate">
        <source>Donate</source>
        <translation>Donera</translation>
    </message>
    <message id="input">
        <source>Input</source>
        <translation>Ingång</translation>
    </message>
    <message id="output">
        <source>Output</source>
        <translation>Utgång</translation>
    </message>
    <message id="input_devices">
        <source>Input Devices</source>
        <translation>Ingångsenheter</translation>
    </message>
    <message id="output_devices">
        <source>Output Devices</source>
        <translation>Utgångsenheter</translation>
    </message>
    <message id="auto_switch_enabled">
        <source>Automatic switching is on</source>
        <translation>Automatiskt byte är på</translation>
    </message>
    <message id="auto_switch_disabled">
        <source>Automatic switching is off</source>
        <translation>Automatiskt byte är av</translation>
    </message>
    <message id="new_multi_device">
        <source>New Multi Device</source>
        <translation>Ny multienhet</translation>
    </message>
    <message id="ignored_count" numerus="yes">
        <source>%n ignored device(s)</source>
        <translation>
            <numerusform>%n ignorerad enhet</numerusform>
            <numerusform>%n ignorerade enheter</numerusform>
        </translation>
    </message>
    <message id="unignore_device">
        <source>Stop ignoring this device</source>
        <translation>Sluta ignorera enheten</translation>
    </message>
    <message id="move_to_top">
        <source>Move to Top</source>
        <translation>Flytta högst upp</translation>
    </message>
    <message id="ignore_device">
        <source>Ignore Device</source>
        <translation>Ignorera enhet</translation>
    </message>
    <message id="forget_offline_device">
        <source>Forget Device</source>
        <translation>Glöm enhet</translation>
    </message>
    <message id="merge_with">
        <source>Merge With</source>
        <translation>Slå ihop med</translation>
    </message>
    <message id="rename_action">
        <source>Rename</source>
        <translation>Byt namn</translation>
    </message>
    <message id="delete_action">
        <source>Delete</source>
        <translation>Radera</translation>
    </message>
    <message id="cancel">
        <source>Cancel</source>
        <translation>Avbryt</translation>
    </message>
    <message id="delete_aggregate_confirm_title">
        <source>Delete Multi Device?</source>
        <translation>Radera multienheten?</translation>
    </message>
    <message id="delete_aggregate_confirm_message">
        <source>“%1” will be removed from the sound system and from your lists. This cannot be undone.</source>
        <translation>”%1” tas bort från ljudsystemet och från dina listor. Det går inte att ångra.</translation>
    </message>
    <message id="no_devices_available">
        <source>No devices available</source>
        <translation>Inga enheter tillgängliga</translation>
    </message>
    <message id="aggregate_name_placeholder">
        <source>Multi device name</source>
        <translation>Multienhetens namn</translation>
    </message>
    <message id="settings_check_updates">
        <source>Check for Updates…</source>
        <translation>Sök efter uppdateringar…</translation>
    </message>
    <message id="update_no_feed">
        <source>This build has no update feed. Updates come from where you installed Pebblequart, such as your package manager.</source>
        <translation>Den här versionen har inget uppdateringsflöde. Uppdateringar kommer från där du installerade Pebblequart, till exempel din pakethanterare.</translation>
    </message>
    <message id="settings_update_available">
        <source>Update Available…</source>
        <translation>Uppdatering tillgänglig…</translation>
    </message>
    <message id="settings_add_login_items">
        <source>Start at Login</source>
        <translation>Starta vid inloggning</translation>
    </message>
    <message id="settings_remove_login_items">
        <source>Don’t Start at Login</source>
        <translation>Starta inte vid inloggning</translation>
    </message>
    <message id="settings_clean_inactive">
        <source>Clean Up Inactive Devices</source>
        <translation>Rensa inaktiva enheter</translation>
    </message>
    <message id="settings_get_support">
        <source>Get Support</source>
        <translation>Få hjälp</translation>
    </message>
    <message id="settings_quit">
        <source>Quit Pebblequart</source>
        <translation>Avsluta Pebblequart</translation>
    </message>
    <message id="status_menu_open">
        <source>Open Pebblequart</source>
        <translation>Öppna Pebblequart</translation>
    </message>
    <message id="status_menu_close">
        <source>Close Pebblequart</source>
        <translation>Stäng Pebblequart</translation>
    </message>
    <message id="login_items_title">
        <source>Start Pebblequart at login?</source>
        <translation>Starta Pebblequart vid inloggning?</translation>
    </message>
    <message id="login_items_message">
        <source>Pebblequart can start when you log in, so your preferred audio devices are always in place. You can change this later in the settings menu.</source>
        <translation>Pebblequart kan starta när du loggar in, så att dina föredragna ljudenheter alltid är valda. Du kan ändra detta senare i inställningsmenyn.</translation>
    </message>
    <message id="alert_yes">
        <source>Yes</source>
        <translation>Ja</translation>
    </message>
    <message id="alert_no">
        <source>No</source>
        <translation>Nej</translation>
    </message>
</context>
</TS>
