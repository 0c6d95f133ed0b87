<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="it" sourcelanguage="en">
<context>
    <name></name>
    <message id="app_title">
        <source>Pebblequart</source>
        <translation>Pebblequart</translation>
    </message>
    <message id="reorder_devices_help">
        <source>Drag devices to rank them. While automatic switching is on, the highest-ranked connected device becomes the default. Click a device to use it right away; this turns automatic switching off for that list.</source>
        <translation>Trascina i dispositivi per ordinarli. Con il cambio automatico attivo, il dispositivo collegato con la priorità più alta diventa quello predefinito. Fai clic su un dispositivo per usarlo subito; così il cambio automatico si disattiva per quell’elenco.</translation>
    </message>
    <message id="donation_title">
        <source>Enjoying Pebblequart?</source>
        <translation>Ti piace Pebblequart?</translation>
    </message>
    <message id="donation_message">
        <source>Pebblequart is free and made in spare time. If it makes your day a little easier, a small donation helps keep it going.</source>
        <translation>Pebblequart è gratuito e nasce nel tempo libero. Se ti semplifica un po’ la giornata, una piccola donazione aiuta a mandarlo avanti.</translation>
    </message>
    <message id="donation_donate">
        <source>Donate</source>
        <translation>Dona</translation>
    </message>
    <message id="input">
        <source>Input</source>
        <translation>Ingresso</translation>
    </message>
    <message id="output">
        <source>Output</source>
        <translation>Uscita</translation>
    </message>
    <message id="input_devices">
        <source>Input Devices</source>
        <translation>Dispositivi di ingresso</translation>
    </message>
    <message id="output_devices">
        <source>Output Devices</source>
        <translation>Dispositivi di uscita</translation>
    </message>
    <message id="auto_switch_enabled">
        <source>Automatic switching is on</source>
        <translation>Cambio automatico attivo</translation>
    </message>
    <message id="auto_switch_disabled">
        <source>Automatic switching is off</source>
        <translation>Cambio automatico disattivato</translation>
    </message>
    <message id="new_multi_device">
        <source>New Multi Device</source>
        <translation>Nuovo dispositivo multiplo</translation>
    </message>
    <message id="ignored_count" numerus="yes">
        <source>%n ignored device(s)</source>
        <translation>
            <numerusform>%n dispositivo ignorato</numerusform>
            <numerusform>%n dispositivi ignorati</numerusform>
        </translation>
    </message>
    <message id="unignore_device">
        <source>Stop ignoring this device</source>
        <translation>Non ignorare più questo dispositivo</translation>
    </message>
    <message id="move_to_top">
        <source>Move to Top</source>
        <translation>Sposta in cima</translation>
    </message>
    <message id="ignore_device">
        <source>Ignore Device</source>
        <translation>Ignora dispositivo</translation>
    </message>
    <message id="forget_offline_device">
        <source>Forget Device</source>
        <translation>Dimentica dispositivo</translation>
    </message>
    <message id="merge_with">
        <source>Merge With</source>
        <translation>Unisci con</translation>
    </message>
    <message id="rename_action">
        <source>Rename</source>
        <translation>Rinomina</translation>
    </message>
    <message id="delete_action">
        <source>Delete</source>
        <translation>Elimina</translation>
    </message>
    <message id="cancel">
        <source>Cancel</source>
        <translation>Annulla</translation>
    </message>
    <message id="delete_aggregate_confirm_title">
        <source>Delete Multi Device?</source>
        <translation>Eliminare il dispositivo multiplo?</translation>
    </message>
    <message id="delete_aggregate_confirm_message">
        <source>“%1” will be removed from the sound system and from your lists. This cannot be undone.</source>
        <translation>“%1” verrà rimosso dal sistema audio e dai tuoi elenchi. L’operazione non può essere annullata.</translation>
    </message>
    <message id="no_devices_available">
        <source>No devices available</source>
        <translation>Nessun dispositivo disponibile</translation>
    </message>
    <message id="aggregate_name_placeholder">
        <source>Multi device name</source>
        <translation>Nome del dispositivo multiplo</translation>
    </message>
    <message id="settings_check_updates">
        <source>Check for Updates…</source>
        <translation>Controlla aggiornamenti…</translation>
    </message>
    <message id="update_no_feed">
        <source>This build has no update feed. Updates come from where you installed Pebblequart, such as your package manager.</source>
        <translation>Questa build non ha un feed degli aggiornamenti. Gli aggiornamenti arrivano da dove hai installato Pebblequart, ad esempio dal gestore di pacchetti.</translation>
    </message>
    <message id="settings_update_available">
        <source>Update Available…</source>
        <translation>Aggiornamento disponibile…</translation>
    </message>
    <message id="settings_add_login_items">
        <source>Start at Login</source>
        <translation>Avvia all’accesso</translation>
    </message>
    <message id="settings_remove_login_items">
        <source>Don’t Start at Login</source>
        <translation>Non avviare all’accesso</translation>
    </message>
    <message id="settings_clean_inactive">
        <source>Clean Up Inactive Devices</source>
        <translation>Pulisci dispositivi inattivi</translation>
    </message>
    <message id="settings_get_support">
        <source>Get Support</source>
        <translation>Ottieni assistenza</translation>
    </message>
    <message id="settings_quit">
        <source>Quit Pebblequart</source>
        <translation>Esci da Pebblequart</translation>
    </message>
    <message id="status_menu_open">
        <source>Open Pebblequart</source>
        <translation>Apri Pebblequart</translation>
    </message>
    <message id="status_menu_close">
        <source>Close Pebblequart</source>
        <translation>Chiudi Pebblequart</translation>
    </message>
    <message id="login_items_title">
        <source>Start Pebblequart at login?</source>
        <translation>Avviare Pebblequart all’accesso?</translation>
    </message>
    <message id="login_items_message">
        <source>Pebblequart can start when you log in, so your preferred audio devices are always in place. You can change this later in the settings menu.</source>
        <translation>Pebblequart può avviarsi quando accedi, così i tuoi dispositivi audio preferiti sono sempre al loro posto. Puoi cambiare questa scelta in seguito dal menu delle impostazioni.</translation>
    </message>
    <message id="alert_yes">
        <source>Yes</source>
        <translation>Sì</translation>
    </message>
    <message id="alert_no">
        <source>No</source>
        <translation>No</translation>
    </message>
</context>
</TS>
