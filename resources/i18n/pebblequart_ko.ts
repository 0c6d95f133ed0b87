<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ko" sourcelanguage="en">
<context>
    <name></name>
    <message id="app_title">
        <source>Pebblequart</source>
        <translation>Pebblequart</translation>
    </message>
    <message id="reorder_devices_help">
        <source>Drag devices to rank them. While automatic switching is on, the highest-ranked connected device becomes the default. Click a device to use it right away; this turns automatic switching off for that list.</source>
        <translation>기기를 드래그하여 순위를 정하세요. 자동 전환이 켜져 있으면 연결된 기기 중 순위가 가장 높은 기기가 기본 기기가 됩니다. 기기를 클릭하면 바로 사용하며, 해당 목록의 자동 전환은 꺼집니다.</translation>
    </message>
    <message id="donation_title">
        <source>Enjoying Pebblequart?</source>
        <translation>Pebblequart가 마음에 드시나요?</translation>
    </message>
    <message id="donation_message">
        <source>Pebblequart is free and made in spare time. If it makes your day a little easier, a small donation helps keep it going.</source>
        <translation>Pebblequart는 무료이며 여가 시간에 만들어집니다. 하루가 조금이라도 편해졌다면, 작은 후원이 개발을 이어가는 데 큰 도움이 됩니다.</translation>
    </message>
    <message id="donation_donate">
        <source>Donate</source>
        <translation>후원하기</translation>
    </message>
    <message id="input">
        <source>Input</source>
        <translation>입력</translation>
    </message>
    <message id="output">
        <source>Output</source>
        <translation>출력</translation>
    </message>
    <message id="input_devices">
        <source>Input Devices</source>
        <translation>입력 기기</translation>
    </message>
    <message id="output_devices">
        <source>Output Devices</source>
        <translation>출력 기기</translation>
    </message>
    <message id="auto_switch_enabled">
        <source>Automatic switching is on</source>
        <translation>자동 전환 켜짐</translation>
    </message>
    <message id="auto_switch_disabled">
        <source>Automatic switching is off</source>
        <translation>자동 전환 꺼짐</translation>
    </message>
    <message id="new_multi_device">
        <source>New Multi Device</source>
        <translation>새 멀티 기기</translation>
    </message>
    <message id="ignored_count" numerus="yes">
        <source>%n ignored device(s)</source>
        <translation>
            <numerusform>무시된 기기 %n개</numerusform>
        </translation>
    </message>
    <message id="unignore_device">
        <source>Stop ignoring this device</source>
        <translation>무시 해제</translation>
    </message>
    <message id="move_to_top">
        <source>Move to Top</source>
        <translation>맨 위로 이동</translation>
    </message>
    <message id="ignore_device">
        <source>Ignore Device</source>
        <translation>기기 무시</translation>
    </message>
    <message id="forget_offline_device">
        <source>Forget Device</source>
        <translation>목록에서 제거</translation>
    </message>
    <message id="merge_with">
        <source>Merge With</source>
        <translation>다음 기기와 병합</translation>
    </message>
    <message id="rename_action">
        <source>Rename</source>
        <translation>이름 변경</translation>
    </message>
    <message id="delete_action">
        <source>Delete</source>
        <translation>삭제</translation>
    </message>
    <message id="cancel">
        <source>Cancel</source>
        <translation>취소</translation>
    </message>
    <message id="delete_aggregate_confirm_title">
        <source>Delete Multi Device?</source>
        <translation>멀티 기기를 삭제하시겠습니까?</translation>
    </message>
    <message id="delete_aggregate_confirm_message">
        <source>“%1” will be removed from the sound system and from your lists. This cannot be undone.</source>
        <translation>‘%1’이(가) 사운드 시스템과 목록에서 제거됩니다. 이 작업은 되돌릴 수 없습니다.</translation>
    </message>
    <message id="no_devices_available">
        <source>No devices available</source>
        <translation>사용 가능한 기기가 없습니다</translation>
    </message>
    <message id="aggregate_name_placeholder">
        <source>Multi device name</source>
        <translation>멀티 기기 이름</translation>
    </message>
    <message id="settings_check_updates">
        <source>Check for Updates…</source>
        <translation>업데이트 확인…</translation>
    </message>
    <message id="update_no_feed">
        <source>This build has no update feed. Updates come from where you installed Pebblequart, such as your package manager.</source>
        <translation>이 빌드에는 업데이트 피드가 없습니다. 업데이트는 패키지 관리자처럼 Pebblequart를 설치한 곳에서 제공됩니다.</translation>
    </message>
    <message id="settings_update_available">
        <source>Update Available…</source>
        <translation>업데이트 사용 가능…</translation>
    </message>
    <message id="settings_add_login_items">
        <source>Start at Login</source>
        <translation>로그인 시 시작</translation>
    </message>
    <message id="settings_remove_login_items">
        <source>Don’t Start at Login</source>
        <translation>로그인 시 시작 안 함</translation>
    </message>
    <message id="settings_clean_inactive">
        <source>Clean Up Inactive Devices</source>
        <translation>비활성 기기 정리</translation>
    </message>
    <message id="settings_get_support">
        <source>Get Support</source>
        <translation>지원 받기</translation>
    </message>
    <message id="settings_quit">
        <source>Quit Pebblequart</source>
        <translation>Pebblequart 종료</translation>
    </message>
    <message id="status_menu_open">
        <source>Open Pebblequart</source>
        <translation>Pebblequart 열기</translation>
    </message>
    <message id="status_menu_close">
        <source>Close Pebblequart</source>
        <translation>Pebblequart 닫기</translation>
    </message>
    <message id="login_items_title">
        <source>Start Pebblequart at login?</source>
        <translation>로그인 시 Pebblequart를 시작하시겠습니까?</translation>
    </message>
    <message id="login_items_message">
        <source>Pebblequart can start when you log in, so your preferred audio devices are always in place. You can change this later in the settings menu.</source>
        <translation>로그인할 때 Pebblequart를 시작하면 선호하는 오디오 기기가 항상 설정된 상태로 유지됩니다. 나중에 설정 메뉴에서 변경할 수 있습니다.</translation>
    </message>
    <message id="alert_yes">
        <source>Yes</source>
        <translation>예</translation>
    </message>
    <message id="alert_no">
        <source>No</source>
        <translation>아니요</translation>
    </message>
</context>
</TS>
