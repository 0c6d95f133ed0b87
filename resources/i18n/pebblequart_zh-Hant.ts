<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_TW" sourcelanguage="en">
<context>
    <name></name>
    <message id="app_title">
        <source>Pebblequart</source>
        <translation>Pebblequart</translation>
    </message>
    <message id="reorder_devices_help">
        <source>Drag devices to rank them. While automatic switching is on, the highest-ranked connected device becomes the default. Click a device to use it right away; this turns automatic switching off for that list.</source>
        <translation>拖移裝置以設定優先順序。自動切換開啟時，已連接裝置中排名最高者會成為預設裝置。按一下某個裝置即可立即使用，同時會關閉該列表的自動切換。</translation>
    </message>
    <message id="donation_title">
        <source>Enjoying Pebblequart?</source>
        <translation>喜歡 Pebblequart 嗎？</translation>
    </message>
    <message id="donation_message">
        <source>Pebblequart is free and made in spare time. If it makes your day a little easier, a small donation helps keep it going.</source>
        <translation>Pebblequart 免費提供，利用閒暇時間開發。如果它讓你的日常輕鬆了一些，一筆小小的捐款就能幫助它持續下去。</translation>
    </message>
    <message id="donation_donate">
        <source>Donate</source>
        <translation>捐款</translation>
    </message>
    <message id="input">
        <source>Input</source>
        <translation>輸入</translation>
    </message>
    <message id="output">
        <source>Output</source>
        <translation>輸出</translation>
    </message>
    <message id="input_devices">
        <source>Input Devices</source>
        <translation>輸入裝置</translation>
    </message>
    <message id="output_devices">
        <source>Output Devices</source>
        <translation>輸出裝置</translation>
    </message>
    <message id="auto_switch_enabled">
        <source>Automatic switching is on</source>
        <translation>自動切換已開啟</translation>
    </message>
    <message id="auto_switch_disabled">
        <source>Automatic switching is off</source>
        <translation>自動切換已關閉</translation>
    </message>
    <message id="new_multi_device">
        <source>New Multi Device</source>
        <translation>新增多重裝置</translation>
    </message>
    <message id="ignored_count" numerus="yes">
        <source>%n ignored device(s)</source>
        <translation>
            <numerusform>已忽略 %n 個裝置</numerusform>
        </translation>
    </message>
    <message id="unignore_device">
        <source>Stop ignoring this device</source>
        <translation>取消忽略此裝置</translation>
    </message>
    <message id="move_to_top">
        <source>Move to Top</source>
        <translation>移到最上方</translation>
    </message>
    <message id="ignore_device">
        <source>Ignore Device</source>
        <translation>忽略裝置</translation>
    </message>
    <message id="forget_offline_device">
        <source>Forget Device</source>
        <translation>忘記此裝置</translation>
    </message>
    <message id="merge_with">
        <source>Merge With</source>
        <translation>與以下裝置合併</translation>
    </message>
    <message id="rename_action">
        <source>Rename</source>
        <translation>重新命名</translation>
    </message>
    <message id="delete_action">
        <source>Delete</source>
        <translation>刪除</translation>
    </message>
    <message id="cancel">
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
    <message id="delete_aggregate_confirm_title">
        <source>Delete Multi Device?</source>
        <translation>要刪除多重裝置嗎？</translation>
    </message>
    <message id="delete_aggregate_confirm_message">
        <source>“%1” will be removed from the sound system and from your lists. This cannot be undone.</source>
        <translation>「%1」將從聲音系統和你的列表中移除。此動作無法復原。</translation>
    </message>
    <message id="no_devices_available">
        <source>No devices available</source>
        <translation>沒有可用的裝置</translation>
    </message>
    <message id="aggregate_name_placeholder">
        <source>Multi device name</source>
        <translation>多重裝置名稱</translation>
    </message>
    <message id="settings_check_updates">
        <source>Check for Updates…</source>
        <translation>檢查更新項目…</translation>
    </message>
    <message id="update_no_feed">
        <source>This build has no update feed. Updates come from where you installed Pebblequart, such as your package manager.</source>
        <translation>此版本沒有更新來源。更新來自你安裝 Pebblequart 的地方，例如套件管理員。</translation>
    </message>
    <message id="settings_update_available">
        <source>Update Available…</source>
        <translation>有可用的更新…</translation>
    </message>
    <message id="settings_add_login_items">
        <source>Start at Login</source>
        <translation>登入時啟動</translation>
    </message>
    <message id="settings_remove_login_items">
        <source>Don’t Start at Login</source>
        <translation>登入時不要啟動</translation>
    </message>
    <message id="settings_clean_inactive">
        <source>Clean Up Inactive Devices</source>
        <translation>清除非使用中的裝置</translation>
    </message>
    <message id="settings_get_support">
        <source>Get Support</source>
        <translation>取得支援</translation>
    </message>
    <message id="settings_quit">
        <source>Quit Pebblequart</source>
        <translation>結束 Pebblequart</translation>
    </message>
    <message id="status_menu_open">
        <source>Open Pebblequart</source>
        <translation>開啟 Pebblequart</translation>
    </message>
    <message id="status_menu_close">
        <source>Close Pebblequart</source>
        <translation>關閉 Pebblequart</translation>
    </message>
    <message id="login_items_title">
        <source>Start Pebblequart at login?</source>
        <translation>要在登入時啟動 Pebblequart 嗎？</translation>
    </message>
    <message id="login_items_message">
        <source>Pebblequart can start when you log in, so your preferred audio devices are always in place. You can change this later in the settings menu.</source>
        <translation>Pebblequart 可以在你登入時啟動，讓你偏好的音訊裝置隨時就緒。你之後可以在設定選單中更改此選項。</translation>
    </message>
    <message id="alert_yes">
        <source>Yes</source>
        <translation>是</translation>
    </message>
    <message id="alert_no">
        <source>No</source>
        <translation>否</translation>
    </message>
</context>
</TS>
