<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="nl" sourcelanguage="en">
<context>
    <name></name>
    <message id="app_title">
        <source>Pebblequart</source>
        <translation>Pebblequart</translation>
    </message>
    <message id="reorder_devices_help">
        <source>Drag devices to rank them. While automatic switching is on, the highest-ranked connected device becomes the default. Click a device to use it right away; this turns automatic switching off for that list.</source>
        <translation>Sleep apparaten om ze te rangschikken. Zolang automatisch wisselen aan staat, wordt het hoogst gerangschikte verbonden apparaat het standaardapparaat. Klik op een apparaat om het meteen te gebruiken; daarmee gaat automatisch wisselen voor die lijst uit.</translation>
    </message>
    <message id="donation_title">
        <source>Enjoying Pebblequart?</source>
        <translation>Bevalt Pebblequart je?</translation>
    </message>
    <message id="donation_message">
        <source>Pebblequart is free and made in spare time. If it makes your day a little easier, a small donation helps keep it going.</source>
        <translation>Pebblequart is gratis en wordt in de vrije tijd gemaakt. Maakt het je dag wat makkelijker, dan helpt een kleine donatie om het draaiende te houden.</translation>
    </message>
    <message id="donation_donate">
        <source>Donate</source>
        <translation>Doneren</translation>
    </message>
    <message id="input">
        <source>Input</source>
        <translation>Invoer</translation>
    </message>
    <message id="output">
        <source>Output</source>
        <translation>Uitvoer</translation>
    </message>
    <message id="input_devices">
        <source>Input Devices</source>
        <translation>Invoerapparaten</translation>
    </message>
    <message id="output_devices">
        <source>Output Devices</source>
        <translation>Uitvoerapparaten</translation>
    </message>
    <message id="auto_switch_enabled">
        <source>Automatic switching is on</source>
        <translation>Automatisch wisselen staat aan</translation>
    </message>
    <message id="auto_switch_disabled">
        <source>Automatic switching is off</source>
        <translation>Automatisch wisselen staat uit</translation>
    </message>
    <message id="new_multi_device">
        <source>New Multi Device</source>
        <translation>Nieuw multi-apparaat</translation>
    </message>
    <message id="ignored_count" numerus="yes">
        <source>%n ignored device(s)</source>
        <translation>
            <numerusform>%n genegeerd apparaat</numerusform>
            <numerusform>%n genegeerde apparaten</numerusform>
        </translation>
    </message>
    <message id="unignore_device">
        <source>Stop ignoring this device</source>
        <translation>Niet langer negeren</translation>
    </message>
    <message id="move_to_top">
        <source>Move to Top</source>
        <translation>Naar boven verplaatsen</translation>
    </message>
    <message id="ignore_device">
        <source>Ignore Device</source>
        <translation>Apparaat negeren</translation>
    </message>
    <message id="forget_offline_device">
        <source>Forget Device</source>
        <translation>Apparaat vergeten</translation>
    </message>
    <message id="merge_with">
        <source>Merge With</source>
        <translation>Samenvoegen met</translation>
    </message>
    <message id="rename_action">
        <source>Rename</source>
        <translation>Naam wijzigen</translation>
    </message>
    <message id="delete_action">
        <source>Delete</source>
        <translation>Verwijderen</translation>
    </message>
    <message id="cancel">
        <source>Cancel</source>
        <translation>Annuleren</translation>
    </message>
    <message id="delete_aggregate_confirm_title">
        <source>Delete Multi Device?</source>
        <translation>Multi-apparaat verwijderen?</translation>
    </message>
    <message id="delete_aggregate_confirm_message">
        <source>“%1” will be removed from the sound system and from your lists. This cannot be undone.</source>
        <translation>‘%1’ wordt verwijderd uit het geluidssysteem en uit je lijsten. Dit kan niet ongedaan worden gemaakt.</translation>
    </message>
    <message id="no_devices_available">
        <source>No devices available</source>
        <translation>Geen apparaten beschikbaar</translation>
    </message>
    <message id="aggregate_name_placeholder">
        <source>Multi device name</source>
        <translation>Naam van multi-apparaat</translation>
    </message>
    <message id="settings_check_updates">
        <source>Check for Updates…</source>
        <translation>Zoek naar updates…</translation>
    </message>
    <message id="update_no_feed">
        <source>This build has no update feed. Updates come from where you installed Pebblequart, such as your package manager.</source>
        <translation>Deze build heeft geen updatefeed. Updates komen van de plek waar je Pebblequart hebt geïnstalleerd, zoals je pakketbeheerder.</translation>
    </message>
    <message id="settings_update_available">
        <source>Update Available…</source>
        <translation>Update beschikbaar…</translation>
    </message>
    <message id="settings_add_login_items">
        <source>Start at Login</source>
        <translation>Starten bij inloggen</translation>
    </message>
    <message id="settings_remove_login_items">
        <source>Don’t Start at Login</source>
        <translation>Niet starten bij inloggen</translation>
    </message>
    <message id="settings_clean_inactive">
        <source>Clean Up Inactive Devices</source>
        <translation>Inactieve apparaten opruimen</translation>
    </message>
    <message id="settings_get_support">
        <source>Get Support</source>
        <translation>Ondersteuning</translation>
    </message>
    <message id="settings_quit">
        <source>Quit Pebblequart</source>
        <translation>Pebblequart afsluiten</translation>
    </message>
    <message id="status_menu_open">
        <source>Open Pebblequart</source>
        <translation>Pebblequart openen</translation>
    </message>
    <message id="status_menu_close">
        <source>Close Pebblequart</source>
        <translation>Pebblequart sluiten</translation>
    </message>
    <message id="login_items_title">
        <source>Start Pebblequart at login?</source>
        <translation>Pebblequart starten bij inloggen?</translation>
    </message>
    <message id="login_items_message">
        <source>Pebblequart can start when you log in, so your preferred audio devices are always in place. You can change this later in the settings menu.</source>
        <translation>Pebblequart kan starten wanneer je inlogt, zodat je voorkeursaudioapparaten altijd klaarstaan. Je kunt dit later wijzigen in het instellingenmenu.</translation>
    </message>
    <message id="alert_yes">
        <source>Yes</source>
        <translation>Ja</translation>
    </message>
    <message id="alert_no">
        <source>No</source>
        <translation>Nee</translation>
    </message>
</context>
</TS>
