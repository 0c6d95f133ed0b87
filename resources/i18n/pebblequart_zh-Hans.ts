<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN" sourcelanguage="en">
<context>
    <name></name>
    <message id="app_title">
        <source>Pebblequart</source>
        <translation>Pebblequart</translation>
    </message>
    <message id="reorder_devices_help">
        <source>Drag devices to rank them. While automatic switching is on, the highest-ranked connected device becomes the default. Click a device to use it right away; this turns automatic switching off for that list.</source>
        <translation>拖动设备以设定优先顺序。自动切换开启时，已连接设备中排名最高的会成为默认设备。点击某个设备可立即使用它，同时会关闭该列表的自动切换。</translation>
    </message>
    <message id="donation_title">
        <source>Enjoying Pebblequart?</source>
        <translation>喜欢 Pebblequart 吗？</translation>
    </message>
    <message id="donation_message">
        <source>Pebblequart is free and made in spare time. If it makes your day a little easier, a small donation helps keep it going.</source>
        <translation>Pebblequart 免费提供，利用业余时间开发。如果它让你的日常轻松了一些，一笔小小的捐赠就能帮助它持续下去。</translation>
    </message>
    <message id="donation_donate">
        <source>Donate</source>
        <translation>捐赠</translation>
    </message>
    <message id="input">
        <source>Input</source>
        <translation>输入</translation>
    </message>
    <message id="output">
        <source>Output</source>
        <translation>输出</translation>
    </message>
    <message id="input_devices">
        <source>Input Devices</source>
        <translation>输入设备</translation>
    </message>
    <message id="output_devices">
        <source>Output Devices</source>
        <translation>输出设备</translation>
    </message>
    <message id="auto_switch_enabled">
        <source>Automatic switching is on</source>
        <translation>自动切换已开启</translation>
    </message>
    <message id="auto_switch_disabled">
        <source>Automatic switching is off</source>
        <translation>自动切换已关闭</translation>
    </message>
    <message id="new_multi_device">
        <source>New Multi Device</source>
        <translation>新建多重设备</translation>
    </message>
    <message id="ignored_count" numerus="yes">
        <source>%n ignored device(s)</source>
        <translation>
            <numerusform>已忽略 %n 个设备</numerusform>
        </translation>
    </message>
    <message id="unignore_device">
        <source>Stop ignoring this device</source>
        <translation>取消忽略此设备</translation>
    </message>
    <message id="move_to_top">
        <source>Move to Top</source>
        <translation>移到顶部</translation>
    </message>
    <message id="ignore_device">
        <source>Ignore Device</source>
        <translation>忽略设备</translation>
    </message>
    <message id="forget_offline_device">
        <source>Forget Device</source>
        <translation>忘记此设备</translation>
    </message>
    <message id="merge_with">
        <source>Merge With</source>
        <translation>与以下设备合并</translation>
    </message>
    <message id="rename_action">
        <source>Rename</source>
        <translation>重命名</translation>
    </message>
    <message id="delete_action">
        <source>Delete</source>
        <translation>删除</translation>
    </message>
    <message id="cancel">
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
    <message id="delete_aggregate_confirm_title">
        <source>Delete Multi Device?</source>
        <translation>删除多重设备？</translation>
    </message>
    <message id="delete_aggregate_confirm_message">
        <source>“%1” will be removed from the sound system and from your lists. This cannot be undone.</source>
        <translation>“%1”将从声音系统和你的列表中移除。此操作无法撤销。</translation>
    </message>
    <message id="no_devices_available">
        <source>No devices available</source>
        <translation>没有可用的设备</translation>
    </message>
    <message id="aggregate_name_placeholder">
        <source>Multi device name</source>
        <translation>多重设备名称</translation>
    </message>
    <message id="settings_check_updates">
        <source>Check for Updates…</source>
        <translation>检查更新…</translation>
    </message>
    <message id="update_no_feed">
        <source>This build has no update feed. Updates come from where you installed Pebblequart, such as your package manager.</source>
        <translation>此版本没有更新源。更新来自你安装 Pebblequart 的地方，例如软件包管理器。</translation>
    </message>
    <message id="settings_update_available">
        <source>Update Available…</source>
        <translation>有可用更新…</translation>
    </message>
    <message id="settings_add_login_items">
        <source>Start at Login</source>
        <translation>登录时启动</translation>
    </message>
    <message id="settings_remove_login_items">
        <source>Don’t Start at Login</source>
        <translation>登录时不启动</translation>
    </message>
    <message id="settings_clean_inactive">
        <source>Clean Up Inactive Devices</source>
        <translation>清理不活跃的设备</translation>
    </message>
    <message id="settings_get_support">
        <source>Get Support</source>
        <translation>获取支持</translation>
    </message>
    <message id="settings_quit">
        <source>Quit Pebblequart</source>
        <translation>退出 Pebblequart</translation>
    </message>
    <message id="status_menu_open">
        <source>Open Pebblequart</source>
        <translation>打开 Pebblequart</translation>
    </message>
    <message id="status_menu_close">
        <source>Close Pebblequart</source>
        <translation>关闭 Pebblequart</translation>
    </message>
    <message id="login_items_title">
        <source>Start Pebblequart at login?</source>
        <translation>登录时启动 Pebblequart？</translation>
    </message>
    <message id="login_items_message">
        <source>Pebblequart can start when you log in, so your preferred audio devices are always in place. You can change this later in the settings menu.</source>
        <translation>Pebblequart 可以在你登录时启动，让你偏好的音频设备始终就位。你之后可以在设置菜单中更改此选项。</translation>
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
