<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ru" sourcelanguage="en">
<context>
    <name></name>
    <message id="app_title">
        <source>Pebblequart</source>
        <translation>Pebblequart</translation>
    </message>
    <message id="reorder_devices_help">
        <source>Drag devices to rank them. While automatic switching is on, the highest-ranked connected device becomes the default. Click a device to use it right away; this turns automatic switching off for that list.</source>
        <translation>Перетаскивайте устройства, чтобы задать их порядок. Пока включено автопереключение, устройством по умолчанию становится подключённое устройство с наивысшим приоритетом. Нажмите на устройство, чтобы сразу выбрать его; автопереключение для этого списка при этом выключится.</translation>
    </message>
    <message id="donation_title">
        <source>Enjoying Pebblequart?</source>
        <translation>Нравится Pebblequart?</translation>
    </message>
    <message id="donation_message">
        <source>Pebblequart is free and made in spare time. If it makes your day a little easier, a small donation helps keep it going.</source>
        <translation>Pebblequart бесплатен и создаётся в свободное время. Если он хоть немного упрощает вам жизнь, небольшое пожертвование поможет его развитию.</translation>
    </message>
    <message id="donation_donate">
        <source>Donate</source>
        <translation>Пожертвовать</translation>
    </message>
    <message id="input">
        <source>Input</source>
        <translation>Вход</translation>
    </message>
    <message id="output">
        <source>Output</source>
        <translation>Выход</translation>
    </message>
    <message id="input_devices">
        <source>Input Devices</source>
        <translation>Устройства ввода</translation>
    </message>
    <message id="output_devices">
        <source>Output Devices</source>
        <translation>Устройства вывода</translation>
    </message>
    <message id="auto_switch_enabled">
        <source>Automatic switching is on</source>
        <translation>Автопереключение включено</translation>
    </message>
    <message id="auto_switch_disabled">
        <source>Automatic switching is off</source>
        <translation>Автопереключение выключено</translation>
    </message>
    <message id="new_multi_device">
        <source>New Multi Device</source>
        <translation>Новое мультиустройство</translation>
    </message>
    <message id="ignored_count" numerus="yes">
        <source>%n ignored device(s)</source>
        <translation>
            <numerusform>%n игнорируемое устройство</numerusform>
            <numerusform>%n игнорируемых устройства</numerusform>
            <numerusform>%n игнорируемых устройств</numerusform>
        </translation>
    </message>
    <message id="unignore_device">
        <source>Stop ignoring this device</source>
        <translation>Больше не игнорировать</translation>
    </message>
    <message id="move_to_top">
        <source>Move to Top</source>
        <translation>Переместить наверх</translation>
    </message>
    <message id="ignore_device">
        <source>Ignore Device</source>
        <translation>Игнорировать устройство</translation>
    </message>
    <message id="forget_offline_device">
        <source>Forget Device</source>
        <translation>Забыть устройство</translation>
    </message>
    <message id="merge_with">
        <source>Merge With</source>
        <translation>Объединить с</translation>
    </message>
    <message id="rename_action">
        <source>Rename</source>
        <translation>Переименовать</translation>
    </message>
    <message id="delete_action">
        <source>Delete</source>
        <translation>Удалить</translation>
    </message>
    <message id="cancel">
        <source>Cancel</source>
        <translation>Отмена</translation>
    </message>
    <message id="delete_aggregate_confirm_title">
        <source>Delete Multi Device?</source>
        <translation>Удалить мультиустройство?</translation>
    </message>
    <message id="delete_aggregate_confirm_message">
        <source>“%1” will be removed from the sound system and from your lists. This cannot be undone.</source>
        <translation>Устройство «%1» будет удалено из звуковой системы и из ваших списков. Это действие нельзя отменить.</translation>
    </message>
    <message id="no_devices_available">
        <source>No devices available</source>
        <translation>Нет доступных устройств</translation>
    </message>
    <message id="aggregate_name_placeholder">
        <source>Multi device name</source>
        <translation>Название мультиустройства</translation>
    </message>
    <message id="settings_check_updates">
        <source>Check for Updates…</source>
        <translation>Проверить обновления…</translation>
    </message>
    <message id="update_no_feed">
        <source>This build has no update feed. Updates come from where you installed Pebblequart, such as your package manager.</source>
        <translation>В этой сборке нет ленты обновлений. Обновления приходят оттуда, откуда вы установили Pebblequart, например из менеджера пакетов.</translation>
    </message>
    <message id="settings_update_available">
        <source>Update Available…</source>
        <translation>Доступно обновление…</translation>
    </message>
    <message id="settings_add_login_items">
        <source>Start at Login</source>
        <translation>Запускать при входе в систему</translation>
    </message>
    <message id="settings_remove_login_items">
        <source>Don’t Start at Login</source>
        <translation>Не запускать при входе в систему</translation>
    </message>
    <message id="settings_clean_inactive">
        <source>Clean Up Inactive Devices</source>
        <translation>Очистить неактивные устройства</translation>
    </message>
    <message id="settings_get_support">
        <source>Get Support</source>
        <translation>Получить помощь</translation>
    </message>
    <message id="settings_quit">
        <source>Quit Pebblequart</source>
        <translation>Выйти из Pebblequart</translation>
    </message>
    <message id="status_menu_open">
        <source>Open Pebblequart</source>
        <translation>Открыть Pebblequart</translation>
    </message>
    <message id="status_menu_close">
        <source>Close Pebblequart</source>
        <translation>Закрыть Pebblequart</translation>
    </message>
    <message id="login_items_title">
        <source>Start Pebblequart at login?</source>
        <translation>Запускать Pebblequart при входе в систему?</translation>
    </message>
    <message id="login_items_message">
        <source>Pebblequart can start when you log in, so your preferred audio devices are always in place. You can change this later in the settings menu.</source>
        <translation>Pebblequart может запускаться при входе в систему, чтобы ваши предпочтительные аудиоустройства всегда были выбраны. Это можно изменить позже в меню настроек.</translation>
    </message>
    <message id="alert_yes">
        <source>Yes</source>
        <translation>Да</translation>
    </message>
    <message id="alert_no">
        <source>No</source>
        <translation>Нет</translation>
    </message>
</context>
</TS>
