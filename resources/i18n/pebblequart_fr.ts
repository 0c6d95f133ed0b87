<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="fr" sourcelanguage="en">
<context>
    <name></name>
    <message id="app_title">
        <source>Pebblequart</source>
        <translation>Pebblequart</translation>
    </message>
    <message id="reorder_devices_help">
        <source>Drag devices to rank them. While automatic switching is on, the highest-ranked connected device becomes the default. Click a device to use it right away; this turns automatic switching off for that list.</source>
        <translation>Faites glisser les appareils pour les classer. Tant que le changement automatique est activé, l’appareil connecté le mieux classé devient l’appareil par défaut. Cliquez sur un appareil pour l’utiliser tout de suite ; le changement automatique est alors désactivé pour cette liste.</translation>
    </message>
    <message id="donation_title">
        <source>Enjoying Pebblequart?</source>
        <translation>Vous aimez Pebblequart ?</translation>
    </message>
    <message id="donation_message">
        <source>Pebblequart is free and made in spare time. If it makes your day a little easier, a small donation helps keep it going.</source>
        <translation>Pebblequart est gratuit et développé sur du temps libre. S’il vous simplifie un peu la vie, un petit don aide à le faire vivre.</translation>
    </message>
    <message id="donation_donate">
        <source>Donate</source>
        <translation>Faire un don</translation>
    </message>
    <message id="input">
        <source>Input</source>
        <translation>Entrée</translation>
    </message>
    <message id="output">
        <source>Output</source>
        <translation>Sortie</translation>
    </message>
    <message id="input_devices">
        <source>Input Devices</source>
        <translation>Appareils d’entrée</translation>
    </message>
    <message id="output_devices">
        <source>Output Devices</source>
        <translation>Appareils de sortie</translation>
    </message>
    <message id="auto_switch_enabled">
        <source>Automatic switching is on</source>
        <translation>Changement automatique activé</translation>
    </message>
    <message id="auto_switch_disabled">
        <source>Automatic switching is off</source>
        <translation>Changement automatique désactivé</translation>
    </message>
    <message id="new_multi_device">
        <source>New Multi Device</source>
        <translation>Nouvel appareil multiple</translation>
    </message>
    <message id="ignored_count" numerus="yes">
        <source>%n ignored device(s)</source>
        <translation>
            <numerusform>%n appareil ignoré</numerusform>
            <numerusform>%n appareils ignorés</numerusform>
        </translation>
    </message>
    <message id="unignore_device">
        <source>Stop ignoring this device</source>
        <translation>Ne plus ignorer cet appareil</translation>
    </message>
    <message id="move_to_top">
        <source>Move to Top</source>
        <translation>Placer en premier</translation>
    </message>
    <message id="ignore_device">
        <source>Ignore Device</source>
        <translation>Ignorer l’appareil</translation>
    </message>
    <message id="forget_offline_device">
        <source>Forget Device</source>
        <translation>Oublier l’appareil</translation>
    </message>
    <message id="merge_with">
        <source>Merge With</source>
        <translation>Fusionner avec</translation>
    </message>
    <message id="rename_action">
        <source>Rename</source>
        <translation>Renommer</translation>
    </message>
    <message id="delete_action">
        <source>Delete</source>
        <translation>Supprimer</translation>
    </message>
    <message id="cancel">
        <source>Cancel</source>
        <translation>Annuler</translation>
    </message>
    <message id="delete_aggregate_confirm_title">
        <source>Delete Multi Device?</source>
        <translation>Supprimer l’appareil multiple ?</translation>
    </message>
    <message id="delete_aggregate_confirm_message">
        <source>“%1” will be removed from the sound system and from your lists. This cannot be undone.</source>
        <translation>« %1 » sera retiré du système audio et de vos listes. Cette action est irréversible.</translation>
    </message>
    <message id="no_devices_available">
        <source>No devices available</source>
        <translation>Aucun appareil disponible</translation>
    </message>
    <message id="aggregate_name_placeholder">
        <source>Multi device name</source>
        <translation>Nom de l’appareil multiple</translation>
    </message>
    <message id="settings_check_updates">
        <source>Check for Updates…</source>
        <translation>Rechercher des mises à jour…</translation>
    </message>
    <message id="update_no_feed">
        <source>This build has no update feed. Updates come from where you installed Pebblequart, such as your package manager.</source>
        <translation>Cette version n’a pas de flux de mises à jour. Les mises à jour viennent de là où vous avez installé Pebblequart, par exemple votre gestionnaire de paquets.</translation>
    </message>
    <message id="settings_update_available">
        <source>Update Available…</source>
        <translation>Mise à jour disponible…</translation>
    </message>
    <message id="settings_add_login_items">
        <source>Start at Login</source>
        <translation>Lancer à la connexion</translation>
    </message>
    <message id="settings_remove_login_items">
        <source>Don’t Start at Login</source>
        <translation>Ne pas lancer à la connexion</translation>
    </message>
    <message id="settings_clean_inactive">
        <source>Clean Up Inactive Devices</source>
        <translation>Nettoyer les appareils inactifs</translation>
    </message>
    <message id="settings_get_support">
        <source>Get Support</source>
        <translation>Obtenir de l’aide</translation>
    </message>
    <message id="settings_quit">
        <source>Quit Pebblequart</source>
        <translation>Quitter Pebblequart</translation>
    </message>
    <message id="status_menu_open">
        <source>Open Pebblequart</source>
        <translation>Ouvrir Pebblequart</translation>
    </message>
    <message id="status_menu_close">
        <source>Close Pebblequart</source>
        <translation>Fermer Pebblequart</translation>
    </message>
    <message id="login_items_title">
        <source>Start Pebblequart at login?</source>
        <translation>Lancer Pebblequart à la connexion ?</translation>
    </message>
    <message id="login_items_message">
        <source>Pebblequart can start when you log in, so your preferred audio devices are always in place. You can change this later in the settings menu.</source>
        <translation>Pebblequart peut se lancer à l’ouverture de votre session, pour que vos appareils audio préférés soient toujours en place. Vous pourrez modifier ce choix plus tard dans le menu des réglages.</translation>
    </message>
    <message id="alert_yes">
        <source>Yes</source>
        <translation>Oui</translation>
    </message>
    <message id="alert_no">
        <source>No</source>
        <translation>Non</translation>
    </message>
</context>
</TS>
