<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="pl" sourcelanguage="en">
<context>
    <name></name>
    <message id="app_title">
        <source>Pebblequart</source>
        <translation>Pebblequart</translation>
    </message>
    <message id="reorder_devices_help">
        <source>Drag devices to rank them. While automatic switching is on, the highest-ranked connected device becomes the default. Click a device to use it right away; this turns automatic switching off for that list.</source>
        <translation>Przeciągaj urządzenia, aby ustalić ich kolejność. Gdy automatyczne przełączanie jest włączone, domyślnym staje się podłączone urządzenie o najwyższym priorytecie. Kliknij urządzenie, aby od razu go używać; wyłącza to automatyczne przełączanie dla tej listy.</translation>
    </message>
    <message id="donation_title">
        <source>Enjoying Pebblequart?</source>
        <translation>Podoba Ci się Pebblequart?</translation>
    </message>
    <message id="donation_message">
        <source>Pebblequart is free and made in spare time. If it makes your day a little easier, a small donation helps keep it going.</source>
        <translation>Pebblequart jest darmowy i powstaje w wolnym czasie. Jeśli choć trochę ułatwia Ci dzień, niewielka darowizna pomoże go dalej rozwijać.</translation>
    </message>
    <message id="donation_donate">
        <source>Donate</source>
        <translation>Przekaż darowiznę</translation>
    </message>
    <message id="input">
        <source>Input</source>
        <translation>Wejście</translation>
    </message>
    <message id="output">
        <source>Output</source>
        <translation>Wyjście</translation>
    </message>
    <message id="input_devices">
        <source>Input Devices</source>
        <translation>Urządzenia wejściowe</translation>
    </message>
    <message id="output_devices">
        <source>Output Devices</source>
        <translation>Urządzenia wyjściowe</translation>
    </message>
    <message id="auto_switch_enabled">
        <source>Automatic switching is on</source>
        <translation>Automatyczne przełączanie włączone</translation>
    </message>
    <message id="auto_switch_disabled">
        <source>Automatic switching is off</source>
        <translation>Automatyczne przełączanie wyłączone</translation>
    </message>
    <message id="new_multi_device">
        <source>New Multi Device</source>
        <translation>Nowe urządzenie złożone</translation>
    </message>
    <message id="ignored_count" numerus="yes">
        <source>%n ignored device(s)</source>
        <translation>
            <numerusform>%n ignorowane urządzenie</numerusform>
            <numerusform>%n ignorowane urządzenia</numerusform>
            <numerusform>%n ignorowanych urządzeń</numerusform>
        </translation>
    </message>
    <message id="unignore_device">
        <source>Stop ignoring this device</source>
        <translation>Przestań ignorować</translation>
    </message>
    <message id="move_to_top">
        <source>Move to Top</source>
        <translation>Przenieś na górę</translation>
    </message>
    <message id="ignore_device">
        <source>Ignore Device</source>
        <translation>Ignoruj urządzenie</translation>
    </message>
    <message id="forget_offline_device">
        <source>Forget Device</source>
        <translation>Zapomnij urządzenie</translation>
    </message>
    <message id="merge_with">
        <source>Merge With</source>
        <translation>Połącz z</translation>
    </message>
    <message id="rename_action">
        <source>Rename</source>
        <translation>Zmień nazwę</translation>
    </message>
    <message id="delete_action">
        <source>Delete</source>
        <translation>Usuń</translation>
    </message>
    <message id="cancel">
        <source>Cancel</source>
        <translation>Anuluj</translation>
    </message>
    <message id="delete_aggregate_confirm_title">
        <source>Delete Multi Device?</source>
        <translation>Usunąć urządzenie złożone?</translation>
    </message>
    <message id="delete_aggregate_confirm_message">
        <source>“%1” will be removed from the sound system and from your lists. This cannot be undone.</source>
        <translation>Urządzenie „%1” zostanie usunięte z systemu dźwięku i z Twoich list. Tej operacji nie można cofnąć.</translation>
    </message>
    <message id="no_devices_available">
        <source>No devices available</source>
        <translation>Brak dostępnych urządzeń</translation>
    </message>
    <message id="aggregate_name_placeholder">
        <source>Multi device name</source>
        <translation>Nazwa urządzenia złożonego</translation>
    </message>
    <message id="settings_check_updates">
        <source>Check for Updates…</source>
        <translation>Sprawdź aktualizacje…</translation>
    </message>
    <message id="update_no_feed">
        <source>This build has no update feed. Updates come from where you installed Pebblequart, such as your package manager.</source>
        <translation>Ta wersja nie ma kanału aktualizacji. Aktualizacje pochodzą z miejsca, z którego zainstalowano Pebblequart, na przykład z menedżera pakietów.</translation>
    </message>
    <message id="settings_update_available">
        <source>Update Available…</source>
        <translation>Dostępna aktualizacja…</translation>
    </message>
    <message id="settings_add_login_items">
        <source>Start at Login</source>
        <translation>Uruchamiaj przy logowaniu</translation>
    </message>
    <message id="settings_remove_login_items">
        <source>Don’t Start at Login</source>
        <translation>Nie uruchamiaj przy logowaniu</translation>
    </message>
    <message id="settings_clean_inactive">
        <source>Clean Up Inactive Devices</source>
        <translation>Wyczyść nieaktywne urządzenia</translation>
    </message>
    <message id="settings_get_support">
        <source>Get Support</source>
        <translation>Uzyskaj pomoc</translation>
    </message>
    <message id="settings_quit">
        <source>Quit Pebblequart</source>
        <translation>Zakończ Pebblequart</translation>
    </message>
    <message id="status_menu_open">
        <source>Open Pebblequart</source>
        <translation>Otwórz Pebblequart</translation>
    </message>
    <message id="status_menu_close">
        <source>Close Pebblequart</source>
        <translation>Zamknij Pebblequart</translation>
    </message>
    <message id="login_items_title">
        <source>Start Pebblequart at login?</source>
        <translation>Uruchamiać Pebblequart przy logowaniu?</translation>
    </message>
    <message id="login_items_message">
        <source>Pebblequart can start when you log in, so your preferred audio devices are always in place. You can change this later in the settings menu.</source>
        <translation>Pebblequart może uruchamiać się przy logowaniu, aby Twoje preferowane urządzenia audio były zawsze ustawione. Możesz to później zmienić w menu ustawień.</translation>
    </message>
    <message id="alert_yes">
        <source>Yes</source>
        <translation>Tak</translation>
    </message>
    <message id="alert_no">
        <source>No</source>
        <translation>Nie</translation>
    </message>
</context>
</TS>
