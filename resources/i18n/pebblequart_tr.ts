<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="tr" sourcelanguage="en">
<context>
    <name></name>
    <message id="app_title">
        <source>Pebblequart</source>
        <translation>Pebblequart</translation>
    </message>
    <message id="reorder_devices_help">
        <source>Drag devices to rank them. While automatic switching is on, the highest-ranked connected device becomes the default. Click a device to use it right away; this turns automatic switching off for that list.</source>
        <translation>Cihazları sıralamak için sürükleyin. Otomatik geçiş açıkken bağlı cihazlar arasında en üst sıradaki varsayılan olur. Bir cihazı hemen kullanmak için üzerine tıklayın; bu, o listenin otomatik geçişini kapatır.</translation>
    </message>
    <message id="donation_title">
        <source>Enjoying Pebblequart?</source>
        <translation>Pebblequart’ı beğendiniz mi?</translation>
    </message>
    <message id="donation_message">
        <source>Pebblequart is free and made in spare time. If it makes your day a little easier, a small donation helps keep it going.</source>
        <translation>Pebblequart ücretsizdir ve boş zamanlarda geliştirilir. Gününüzü biraz kolaylaştırıyorsa, küçük bir bağış gelişmeye devam etmesine yardımcı olur.</translation>
    </message>
    <message id="donation_donate">
        <source>Donate</source>
        <translation>Bağış Yap</translation>
    </message>
    <message id="input">
        <source>Input</source>
        <translation>Giriş</translation>
    </message>
    <message id="output">
        <source>Output</source>
        <translation>Çıkış</translation>
    </message>
    <message id="input_devices">
        <source>Input Devices</source>
        <translation>Giriş Cihazları</translation>
    </message>
    <message id="output_devices">
        <source>Output Devices</source>
        <translation>Çıkış Cihazları</translation>
    </message>
    <message id="auto_switch_enabled">
        <source>Automatic switching is on</source>
        <translation>Otomatik geçiş açık</translation>
    </message>
    <message id="auto_switch_disabled">
        <source>Automatic switching is off</source>
        <translation>Otomatik geçiş kapalı</translation>
    </message>
    <message id="new_multi_device">
        <source>New Multi Device</source>
        <translation>Yeni Çoklu Cihaz</translation>
    </message>
    <message id="ignored_count" numerus="yes">
        <source>%n ignored device(s)</source>
        <translation>
            <numerusform>%n yok sayılan cihaz</numerusform>
        </translation>
    </message>
    <message id="unignore_device">
        <source>Stop ignoring this device</source>
        <translation>Yok saymayı bırak</translation>
    </message>
    <message id="move_to_top">
        <source>Move to Top</source>
        <translation>En Üste Taşı</translation>
    </message>
    <message id="ignore_device">
        <source>Ignore Device</source>
        <translation>Cihazı Yok Say</translation>
    </message>
    <message id="forget_offline_device">
        <source>Forget Device</source>
        <translation>Cihazı Unut</translation>
    </message>
    <message id="merge_with">
        <source>Merge With</source>
        <translation>Şununla Birleştir</translation>
    </message>
    <message id="rename_action">
        <source>Rename</source>
        <translation>Yeniden Adlandır</translation>
    </message>
    <message id="delete_action">
        <source>Delete</source>
        <translation>Sil</translation>
    </message>
    <message id="cancel">
        <source>Cancel</source>
        <translation>İptal</translation>
    </message>
    <message id="delete_aggregate_confirm_title">
        <source>Delete Multi Device?</source>
        <translation>Çoklu Cihaz Silinsin mi?</translation>
    </message>
    <message id="delete_aggregate_confirm_message">
        <source>“%1” will be removed from the sound system and from your lists. This cannot be undone.</source>
        <translation>“%1” ses sisteminden ve listelerinizden kaldırılacak. Bu işlem geri alınamaz.</translation>
    </message>
    <message id="no_devices_available">
        <source>No devices available</source>
        <translation>Kullanılabilir cihaz yok</translation>
    </message>
    <message id="aggregate_name_placeholder">
        <source>Multi device name</source>
        <translation>Çoklu cihaz adı</translation>
    </message>
    <message id="settings_check_updates">
        <source>Check for Updates…</source>
        <translation>Güncellemeleri Denetle…</translation>
    </message>
    <message id="update_no_feed">
        <source>This build has no update feed. Updates come from where you installed Pebblequart, such as your package manager.</source>
        <translation>Bu sürümün güncelleme akışı yok. Güncellemeler, Pebblequart'ı yüklediğiniz yerden, örneğin paket yöneticinizden gelir.</translation>
    </message>
    <message id="settings_update_available">
        <source>Update Available…</source>
        <translation>Güncelleme Mevcut…</translation>
    </message>
    <message id="settings_add_login_items">
        <source>Start at Login</source>
        <translation>Oturum Açılışında Başlat</translation>
    </message>
    <message id="settings_remove_login_items">
        <source>Don’t Start at Login</source>
        <translation>Oturum Açılışında Başlatma</translation>
    </message>
    <message id="settings_clean_inactive">
        <source>Clean Up Inactive Devices</source>
        <translation>Etkin Olmayan Cihazları Temizle</translation>
    </message>
    <message id="settings_get_support">
        <source>Get Support</source>
        <translation>Destek Al</translation>
    </message>
    <message id="settings_quit">
        <source>Quit Pebblequart</source>
        <translation>Pebblequart’tan Çık</translation>
    </message>
    <message id="status_menu_open">
        <source>Open Pebblequart</source>
        <translation>Pebblequart’ı Aç</translation>
    </message>
    <message id="status_menu_close">
        <source>Close Pebblequart</source>
        <translation>Pebblequart’ı Kapat</translation>
    </message>
    <message id="login_items_title">
        <source>Start Pebblequart at login?</source>
        <translation>Pebblequart oturum açılışında başlatılsın mı?</translation>
    </message>
    <message id="login_items_message">
        <source>Pebblequart can start when you log in, so your preferred audio devices are always in place. You can change this later in the settings menu.</source>
        <translation>Pebblequart oturum açtığınızda başlayabilir; böylece tercih ettiğiniz ses cihazları her zaman hazır olur. Bunu daha sonra ayarlar menüsünden değiştirebilirsiniz.</translation>
    </message>
    <message id="alert_yes">
        <source>Yes</source>
        <translation>Evet</translation>
    </message>
    <message id="alert_no">
        <source>No</source>
        <translation>Hayır</translation>
    </message>
</context>
</TS>
