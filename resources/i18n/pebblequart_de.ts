<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de" sourcelanguage="en">
<context>
    <name></name>
    <message id="app_title">
        <source>Pebblequart</source>
        <translation>Pebblequart</translation>
    </message>
    <message id="reorder_devices_help">
        <source>Drag devices to rank them. While automatic switching is on, the highest-ranked connected device becomes the default. Click a device to use it right away; this turns automatic switching off for that list.</source>
        <translation>Ziehe Geräte, um ihre Reihenfolge festzulegen. Solange der automatische Wechsel an ist, wird das am höchsten eingestufte verbundene Gerät zum Standardgerät. Klicke auf ein Gerät, um es sofort zu verwenden; dadurch wird der automatische Wechsel für diese Liste ausgeschaltet.</translation>
    </message>
    <message id="donation_title">
        <source>Enjoying Pebblequart?</source>
        <translation>Gefällt dir Pebblequart?</translation>
    </message>
    <message id="donation_message">
        <source>Pebblequart is free and made in spare time. If it makes your day a little easier, a small donation helps keep it going.</source>
        <translation>Pebblequart ist kostenlos und entsteht in der Freizeit. Wenn es dir den Alltag ein wenig leichter macht, hilft eine kleine Spende, es am Leben zu halten.</translation>
    </message>
    <message id="donation_donate">
        <source>Donate</source>
        <translation>Spenden</translation>
    </message>
    <message id="input">
        <source>Input</source>
        <translation>Eingabe</translation>
    </message>
    <message id="output">
        <source>Output</source>
        <translation>Ausgabe</translation>
    </message>
    <message id="input_devices">
        <source>Input Devices</source>
        <translation>Eingabegeräte</translation>
    </message>
    <message id="output_devices">
        <source>Output Devices</source>
        <translation>Ausgabegeräte</translation>
    </message>
    <message id="auto_switch_enabled">
        <source>Automatic switching is on</source>
        <translation>Automatischer Wechsel ist an</translation>
    </message>
    <message id="auto_switch_disabled">
        <source>Automatic switching is off</source>
        <translation>Automatischer Wechsel ist aus</translation>
    </message>
    <message id="new_multi_device">
        <source>New Multi Device</source>
        <translation>Neues Multigerät</translation>
    </message>
    <message id="ignored_count" numerus="yes">
        <source>%n ignored device(s)</source>
        <translation>
            <numerusform>%n ignoriertes Gerät</numerusform>
            <numerusform>%n ignorierte Geräte</numerusform>
        </translation>
    </message>
    <message id="unignore_device">
        <source>Stop ignoring this device</source>
        <translation>Gerät nicht mehr ignorieren</translation>
    </message>
    <message id="move_to_top">
        <source>Move to Top</source>
        <translation>Ganz nach oben</translation>
    </message>
    <message id="ignore_device">
        <source>Ignore Device</source>
        <translation>Gerät ignorieren</translation>
    </message>
    <message id="forget_offline_device">
        <source>Forget Device</source>
        <translation>Gerät vergessen</translation>
    </message>
    <message id="merge_with">
        <source>Merge With</source>
        <translation>Zusammenführen mit</translation>
    </message>
    <message id="rename_action">
        <source>Rename</source>
        <translation>Umbenennen</translation>
    </message>
    <message id="delete_action">
        <source>Delete</source>
        <translation>Löschen</translation>
    </message>
    <message id="cancel">
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message id="delete_aggregate_confirm_title">
        <source>Delete Multi Device?</source>
        <translation>Multigerät löschen?</translation>
    </message>
    <message id="delete_aggregate_confirm_message">
        <source>“%1” will be removed from the sound system and from your lists. This cannot be undone.</source>
        <translation>„%1“ wird aus dem Audiosystem und aus deinen Listen entfernt. Dies kann nicht rückgängig gemacht werden.</translation>
    </message>
    <message id="no_devices_available">
        <source>No devices available</source>
        <translation>Keine Geräte verfügbar</translation>
    </message>
    <message id="aggregate_name_placeholder">
        <source>Multi device name</source>
        <translation>Name des Multigeräts</translation>
    </message>
    <message id="settings_check_updates">
        <source>Check for Updates…</source>
        <translation>Nach Updates suchen…</translation>
    </message>
    <message id="update_no_feed">
        <source>This build has no update feed. Updates come from where you installed Pebblequart, such as your package manager.</source>
        <translation>Dieser Build hat keinen Update-Feed. Updates kommen von dort, wo du Pebblequart installiert hast, zum Beispiel über deine Paketverwaltung.</translation>
    </message>
    <message id="settings_update_available">
        <source>Update Available…</source>
        <translation>Update verfügbar…</translation>
    </message>
    <message id="settings_add_login_items">
        <source>Start at Login</source>
        <translation>Bei Anmeldung starten</translation>
    </message>
    <message id="settings_remove_login_items">
        <source>Don’t Start at Login</source>
        <translation>Nicht bei Anmeldung starten</translation>
    </message>
    <message id="settings_clean_inactive">
        <source>Clean Up Inactive Devices</source>
        <translation>Inaktive Geräte entfernen</translation>
    </message>
    <message id="settings_get_support">
        <source>Get Support</source>
        <translation>Support erhalten</translation>
    </message>
    <message id="settings_quit">
        <source>Quit Pebblequart</source>
        <translation>Pebblequart beenden</translation>
    </message>
    <message id="status_menu_open">
        <source>Open Pebblequart</source>
        <translation>Pebblequart öffnen</translation>
    </message>
    <message id="status_menu_close">
        <source>Close Pebblequart</source>
        <translation>Pebblequart schließen</translation>
    </message>
    <message id="login_items_title">
        <source>Start Pebblequart at login?</source>
        <translation>Pebblequart bei der Anmeldung starten?</translation>
    </message>
    <message id="login_items_message">
        <source>Pebblequart can start when you log in, so your preferred audio devices are always in place. You can change this later in the settings menu.</source>
        <translation>Pebblequart kann bei der Anmeldung starten, damit deine bevorzugten Audiogeräte immer eingestellt sind. Du kannst das später im Einstellungsmenü ändern.</translation>
    </message>
    <message id="alert_yes">
        <source>Yes</source>
        <translation>Ja</translation>
    </message>
    <message id="alert_no">
        <source>No</source>
        <translation>Nein</translation>
    </message>
</context>
</TS>
