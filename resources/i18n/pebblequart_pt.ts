<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="pt_BR" sourcelanguage="en">
<context>
    <name></name>
    <message id="app_title">
        <source>Pebblequart</source>
        <translation>Pebblequart</translation>
    </message>
    <message id="reorder_devices_help">
        <source>Drag devices to rank them. While automatic switching is on, the highest-ranked connected device becomes the default. Click a device to use it right away; this turns automatic switching off for that list.</source>
        <translation>Arraste os dispositivos para ordená-los. Com a troca automática ativada, o dispositivo conectado de maior prioridade passa a ser o padrão. Clique em um dispositivo para usá-lo na hora; isso desativa a troca automática nessa lista.</translation>
    </message>
    <message id="donation_title">
        <source>Enjoying Pebblequart?</source>
        <translation>Está gostando do Pebblequart?</translation>
    </message>
    <message id="donation_message">
        <source>Pebblequart is free and made in spare time. If it makes your day a little easier, a small donation helps keep it going.</source>
        <translation>O Pebblequart é gratuito e feito nas horas vagas. Se ele deixa seu dia um pouco mais fácil, uma pequena doação ajuda a mantê-lo vivo.</translation>
    </message>
    <message id="donation_donate">
        <source>Donate</source>
        <translation>Doar</translation>
    </message>
    <message id="input">
        <source>Input</source>
        <translation>Entrada</translation>
    </message>
    <message id="output">
        <source>Output</source>
        <translation>Saída</translation>
    </message>
    <message id="input_devices">
        <source>Input Devices</source>
        <translation>Dispositivos de entrada</translation>
    </message>
    <message id="output_devices">
        <source>Output Devices</source>
        <translation>Dispositivos de saída</translation>
    </message>
    <message id="auto_switch_enabled">
        <source>Automatic switching is on</source>
        <translation>Troca automática ativada</translation>
    </message>
    <message id="auto_switch_disabled">
        <source>Automatic switching is off</source>
        <translation>Troca automática desativada</translation>
    </message>
    <message id="new_multi_device">
        <source>New Multi Device</source>
        <translation>Novo dispositivo múltiplo</translation>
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
        <translation>Deixar de ignorar este dispositivo</translation>
    </message>
    <message id="move_to_top">
        <source>Move to Top</source>
        <translation>Mover para o topo</translation>
    </message>
    <message id="ignore_device">
        <source>Ignore Device</source>
        <translation>Ignorar dispositivo</translation>
    </message>
    <message id="forget_offline_device">
        <source>Forget Device</source>
        <translation>Esquecer dispositivo</translation>
    </message>
    <message id="merge_with">
        <source>Merge With</source>
        <translation>Combinar com</translation>
    </message>
    <message id="rename_action">
        <source>Rename</source>
        <translation>Renomear</translation>
    </message>
    <message id="delete_action">
        <source>Delete</source>
        <translation>Excluir</translation>
    </message>
    <message id="cancel">
        <source>Cancel</source>
        <translation>Cancelar</translation>
    </message>
    <message id="delete_aggregate_confirm_title">
        <source>Delete Multi Device?</source>
        <translation>Excluir dispositivo múltiplo?</translation>
    </message>
    <message id="delete_aggregate_confirm_message">
        <source>“%1” will be removed from the sound system and from your lists. This cannot be undone.</source>
        <translation>“%1” será removido do sistema de som e das suas listas. Isso não pode ser desfeito.</translation>
    </message>
    <message id="no_devices_available">
        <source>No devices available</source>
        <translation>Nenhum dispositivo disponível</translation>
    </message>
    <message id="aggregate_name_placeholder">
        <source>Multi device name</source>
        <translation>Nome do dispositivo múltiplo</translation>
    </message>
    <message id="settings_check_updates">
        <source>Check for Updates…</source>
        <translation>Verificar atualizações…</translation>
    </message>
    <message id="update_no_feed">
        <source>This build has no update feed. Updates come from where you installed Pebblequart, such as your package manager.</source>
        <translation>Esta versão não tem um feed de atualizações. As atualizações vêm de onde você instalou o Pebblequart, como o seu gerenciador de pacotes.</translation>
    </message>
    <message id="settings_update_available">
        <source>Update Available…</source>
        <translation>Atualização disponível…</translation>
    </message>
    <message id="settings_add_login_items">
        <source>Start at Login</source>
        <translation>Iniciar ao fazer login</translation>
    </message>
    <message id="settings_remove_login_items">
        <source>Don’t Start at Login</source>
        <translation>Não iniciar ao fazer login</translation>
    </message>
    <message id="settings_clean_inactive">
        <source>Clean Up Inactive Devices</source>
        <translation>Limpar dispositivos inativos</translation>
    </message>
    <message id="settings_get_support">
        <source>Get Support</source>
        <translation>Obter suporte</translation>
    </message>
    <message id="settings_quit">
        <source>Quit Pebblequart</source>
        <translation>Sair do Pebblequart</translation>
    </message>
    <message id="status_menu_open">
        <source>Open Pebblequart</source>
        <translation>Abrir Pebblequart</translation>
    </message>
    <message id="status_menu_close">
        <source>Close Pebblequart</source>
        <translation>Fechar Pebblequart</translation>
    </message>
    <message id="login_items_title">
        <source>Start Pebblequart at login?</source>
        <translation>Iniciar o Pebblequart ao fazer login?</translation>
    </message>
    <message id="login_items_message">
        <source>Pebblequart can start when you log in, so your preferred audio devices are always in place. You can change this later in the settings menu.</source>
        <translation>O Pebblequart pode iniciar quando você fizer login, para que seus dispositivos de áudio preferidos estejam sempre no lugar. Você pode mudar isso depois no menu de configurações.</translation>
    </message>
    <message id="alert_yes">
        <source>Yes</source>
        <translation>Sim</translation>
    </message>
    <message id="alert_no">
        <source>No</source>
        <translation>Não</translation>
    </message>
</context>
</TS>
