<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="es" sourcelanguage="en">
<context>
    <name></name>
    <message id="app_title">
        <source>Pebblequart</source>
        <translation>Pebblequart</translation>
    </message>
    <message id="reorder_devices_help">
        <source>Drag devices to rank them. While automatic switching is on, the highest-ranked connected device becomes the default. Click a device to use it right away; this turns automatic switching off for that list.</source>
        <translation>Arrastra los dispositivos para ordenarlos. Con el cambio automático activado, el dispositivo conectado de mayor prioridad pasa a ser el predeterminado. Haz clic en un dispositivo para usarlo al momento; así se desactiva el cambio automático en esa lista.</translation>
    </message>
    <message id="donation_title">
        <source>Enjoying Pebblequart?</source>
        <translation>¿Te gusta Pebblequart?</translation>
    </message>
    <message id="donation_message">
        <source>Pebblequart is free and made in spare time. If it makes your day a little easier, a small donation helps keep it going.</source>
        <translation>Pebblequart es gratuito y se hace en el tiempo libre. Si te facilita un poco el día, una pequeña donación ayuda a que siga adelante.</translation>
    </message>
    <message id="donation_donate">
        <source>Donate</source>
        <translation>Donar</translation>
    </message>
    <message id="input">
        <source>Input</source>
        <translation>Entrada</translation>
    </message>
    <message id="output">
        <source>Output</source>
        <translation>Salida</translation>
    </message>
    <message id="input_devices">
        <source>Input Devices</source>
        <translation>Dispositivos de entrada</translation>
    </message>
    <message id="output_devices">
        <source>Output Devices</source>
        <translation>Dispositivos de salida</translation>
    </message>
    <message id="auto_switch_enabled">
        <source>Automatic switching is on</source>
        <translation>Cambio automático activado</translation>
    </message>
    <message id="auto_switch_disabled">
        <source>Automatic switching is off</source>
        <translation>Cambio automático desactivado</translation>
    </message>
    <message id="new_multi_device">
        <source>New Multi Device</source>
        <translation>Nuevo dispositivo múltiple</translation>
    </message>
    <message id="ignored_count" numerus="yes">
        <source>%n ignored device(s)</source>
        <translation>
            <numerusform>%n dispositivo ignorado</numerusform>
            <numerusform>%n dispositivos ignorados</numerusform>
        </translation>
    </message>
    <message id="unignore_device">
        <source>Stop ignoring this device</source>
        <translation>Dejar de ignorar este dispositivo</translation>
    </message>
    <message id="move_to_top">
        <source>Move to Top</source>
        <translation>Mover al principio</translation>
    </message>
    <message id="ignore_device">
        <source>Ignore Device</source>
        <translation>Ignorar dispositivo</translation>
    </message>
    <message id="forget_offline_device">
        <source>Forget Device</source>
        <translation>Olvidar dispositivo</translation>
    </message>
    <message id="merge_with">
        <source>Merge With</source>
        <translation>Combinar con</translation>
    </message>
    <message id="rename_action">
        <source>Rename</source>
        <translation>Renombrar</translation>
    </message>
    <message id="delete_action">
        <source>Delete</source>
        <translation>Eliminar</translation>
    </message>
    <message id="cancel">
        <source>Cancel</source>
        <translation>Cancelar</translation>
    </message>
    <message id="delete_aggregate_confirm_title">
        <source>Delete Multi Device?</source>
        <translation>¿Eliminar el dispositivo múltiple?</translation>
    </message>
    <message id="delete_aggregate_confirm_message">
        <source>“%1” will be removed from the sound system and from your lists. This cannot be undone.</source>
        <translation>«%1» se eliminará del sistema de sonido y de tus listas. Esta acción no se puede deshacer.</translation>
    </message>
    <message id="no_devices_available">
        <source>No devices available</source>
        <translation>No hay dispositivos disponibles</translation>
    </message>
    <message id="aggregate_name_placeholder">
        <source>Multi device name</source>
        <translation>Nombre del dispositivo múltiple</translation>
    </message>
    <message id="settings_check_updates">
        <source>Check for Updates…</source>
        <translation>Buscar actualizaciones…</translation>
    </message>
    <message id="update_no_feed">
        <source>This build has no update feed. Updates come from where you installed Pebblequart, such as your package manager.</source>
        <translation>Esta versión no tiene fuente de actualizaciones. Las actualizaciones llegan desde donde instalaste Pebblequart, por ejemplo tu gestor de paquetes.</translation>
    </message>
    <message id="settings_update_available">
        <source>Update Available…</source>
        <translation>Actualización disponible…</translation>
    </message>
    <message id="settings_add_login_items">
        <source>Start at Login</source>
        <translation>Abrir al iniciar sesión</translation>
    </message>
    <message id="settings_remove_login_items">
        <source>Don’t Start at Login</source>
        <translation>No abrir al iniciar sesión</translation>
    </message>
    <message id="settings_clean_inactive">
        <source>Clean Up Inactive Devices</source>
        <translation>Limpiar dispositivos inactivos</translation>
    </message>
    <message id="settings_get_support">
        <source>Get Support</source>
        <translation>Obtener ayuda</translation>
    </message>
    <message id="settings_quit">
        <source>Quit Pebblequart</source>
        <translation>Salir de Pebblequart</translation>
    </message>
    <message id="status_menu_open">
        <source>Open Pebblequart</source>
        <translation>Abrir Pebblequart</translation>
    </message>
    <message id="status_menu_close">
        <source>Close Pebblequart</source>
        <translation>Cerrar Pebblequart</translation>
    </message>
    <message id="login_items_title">
        <source>Start Pebblequart at login?</source>
        <translation>¿Abrir Pebblequart al iniciar sesión?</translation>
    </message>
    <message id="login_items_message">
        <source>Pebblequart can start when you log in, so your preferred audio devices are always in place. You can change this later in the settings menu.</source>
        <translation>Pebblequart puede abrirse al iniciar sesión para que tus dispositivos de audio preferidos estén siempre en su sitio. Puedes cambiarlo más adelante en el menú de ajustes.</translation>
    </message>
    <message id="alert_yes">
        <source>Yes</source>
        <translation>Sí</translation>
    </message>
    <message id="alert_no">
        <source>No</source>
        <translation>No</translation>
    </message>
</context>
</TS>
