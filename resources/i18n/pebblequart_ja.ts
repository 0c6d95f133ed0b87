<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ja" sourcelanguage="en">
<context>
    <name></name>
    <message id="app_title">
        <source>Pebblequart</source>
        <translation>Pebblequart</translation>
    </message>
    <message id="reorder_devices_help">
        <source>Drag devices to rank them. While automatic switching is on, the highest-ranked connected device becomes the default. Click a device to use it right away; this turns automatic switching off for that list.</source>
        <translation>デバイスをドラッグして優先順位を決めます。自動切り替えがオンのときは、接続中のデバイスのうち最も順位の高いものがデフォルトになります。デバイスをクリックするとすぐにそのデバイスを使用し、そのリストの自動切り替えはオフになります。</translation>
    </message>
    <message id="donation_title">
        <source>Enjoying Pebblequart?</source>
        <translation>Pebblequartを気に入っていただけましたか？</translation>
    </message>
    <message id="donation_message">
        <source>Pebblequart is free and made in spare time. If it makes your day a little easier, a small donation helps keep it going.</source>
        <translation>Pebblequartは無料で、空き時間に開発しています。毎日が少しでも楽になったなら、ささやかな寄付が開発の継続を支えます。</translation>
    </message>
    <message id="donation_donate">
        <source>Donate</source>
        <translation>寄付する</translation>
    </message>
    <message id="input">
        <source>Input</source>
        <translation>入力</translation>
    </message>
    <message id="output">
        <source>Output</source>
        <translation>出力</translation>
    </message>
    <message id="input_devices">
        <source>Input Devices</source>
        <translation>入力デバイス</translation>
    </message>
    <message id="output_devices">
        <source>Output Devices</source>
        <translation>出力デバイス</translation>
    </message>
    <message id="auto_switch_enabled">
        <source>Automatic switching is on</source>
        <translation>自動切り替え：オン</translation>
    </message>
    <message id="auto_switch_disabled">
        <source>Automatic switching is off</source>
        <translation>自動切り替え：オフ</translation>
    </message>
    <message id="new_multi_device">
        <source>New Multi Device</source>
        <translation>新規マルチデバイス</translation>
    </message>
    <message id="ignored_count" numerus="yes">
        <source>%n ignored device(s)</source>
        <translation>
            <numerusform>無視中のデバイス：%n台</numerusform>
        </translation>
    </message>
    <message id="unignore_device">
        <source>Stop ignoring this device</source>
        <translation>無視を解除</translation>
    </message>
    <message id="move_to_top">
        <source>Move to Top</source>
        <translation>一番上へ移動</translation>
    </message>
    <message id="ignore_device">
        <source>Ignore Device</source>
        <translation>デバイスを無視</translation>
    </message>
    <message id="forget_offline_device">
        <source>Forget Device</source>
        <translation>リストから削除</translation>
    </message>
    <message id="merge_with">
        <source>Merge With</source>
        <translation>次のデバイスと結合</translation>
    </message>
    <message id="rename_action">
        <source>Rename</source>
        <translation>名前を変更</translation>
    </message>
    <message id="delete_action">
        <source>Delete</source>
        <translation>削除</translation>
    </message>
    <message id="cancel">
        <source>Cancel</source>
        <translation>キャンセル</translation>
    </message>
    <message id="delete_aggregate_confirm_title">
        <source>Delete Multi Device?</source>
        <translation>マルチデバイスを削除しますか？</translation>
    </message>
    <message id="delete_aggregate_confirm_message">
        <source>“%1” will be removed from the sound system and from your lists. This cannot be undone.</source>
        <translation>「%1」をサウンドシステムとリストから削除します。この操作は取り消せません。</translation>
    </message>
    <message id="no_devices_available">
        <source>No devices available</source>
        <translation>利用できるデバイスがありません</translation>
    </message>
    <message id="aggregate_name_placeholder">
        <source>Multi device name</source>
        <translation>マルチデバイス名</translation>
    </message>
    <message id="settings_check_updates">
        <source>Check for Updates…</source>
        <translation>アップデートを確認…</translation>
    </message>
    <message id="update_no_feed">
        <source>This build has no update feed. Updates come from where you installed Pebblequart, such as your package manager.</source>
        <translation>このビルドにはアップデートフィードがありません。アップデートは、パッケージマネージャーなど Pebblequart をインストールした場所から提供されます。</translation>
    </message>
    <message id="settings_update_available">
        <source>Update Available…</source>
        <translation>アップデートがあります…</translation>
    </message>
    <message id="settings_add_login_items">
        <source>Start at Login</source>
        <translation>ログイン時に起動</translation>
    </message>
    <message id="settings_remove_login_items">
        <source>Don’t Start at Login</source>
        <translation>ログイン時に起動しない</translation>
    </message>
    <message id="settings_clean_inactive">
        <source>Clean Up Inactive Devices</source>
        <translation>非アクティブなデバイスを整理</translation>
    </message>
    <message id="settings_get_support">
        <source>Get Support</source>
        <translation>サポートを受ける</translation>
    </message>
    <message id="settings_quit">
        <source>Quit Pebblequart</source>
        <translation>Pebblequartを終了</translation>
    </message>
    <message id="status_menu_open">
        <source>Open Pebblequart</source>
        <translation>Pebblequartを開く</translation>
    </message>
    <message id="status_menu_close">
        <source>Close Pebblequart</source>
        <translation>Pebblequartを閉じる</translation>
    </message>
    <message id="login_items_title">
        <source>Start Pebblequart at login?</source>
        <translation>ログイン時にPebblequartを起動しますか？</translation>
    </message>
    <message id="login_items_message">
        <source>Pebblequart can start when you log in, so your preferred audio devices are always in place. You can change this later in the settings menu.</source>
        <translation>ログイン時にPebblequartを起動すると、お好みのオーディオデバイスが常に設定された状態になります。この設定は後から設定メニューで変更できます。</translation>
    </message>
    <message id="alert_yes">
        <source>Yes</source>
        <translation>はい</translation>
    </message>
    <message id="alert_no">
        <source>No</source>
        <translation>いいえ</translation>
    </message>
</context>
</TS>
