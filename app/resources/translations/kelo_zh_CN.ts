<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN">
<context>
    <name>QObject</name>
    <message>
        <source>FONT_WINDOWS</source>
        <translation>文泉驿微米黑</translation>
    </message>
    <message>
        <source>FONT_MAC</source>
        <translation>Helvetica</translation>
    </message>
</context>
<context>
    <name>NCIMMessageLineEdit</name>
    <message>
        <source>ImBtnSend</source>
        <translation>发送</translation>
    </message>
</context>
<context>
    <name>KeloGallery</name>
    <message>
        <source>Kelo widget gallery</source>
        <translation>Kelo 控件库</translation>
    </message>
    <message>
        <source>The start-up window is not built yet</source>
        <translation>启动窗口尚未完成</translation>
    </message>
    <message>
        <source>Kelo shows this gallery of its widget set until the start-up window is built.</source>
        <translation>启动窗口完成之前，Kelo 先展示这套控件库。</translation>
    </message>
    <message>
        <source>Buttons</source>
        <translation>按钮</translation>
    </message>
    <message>
        <source>Confirm</source>
        <translation>确定</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
    <message>
        <source>Secondary</source>
        <translation>次要</translation>
    </message>
    <message>
        <source>Orange</source>
        <translation>橙色</translation>
    </message>
    <message>
        <source>Red</source>
        <translation>结束</translation>
    </message>
    <message>
        <source>Grey</source>
        <translation>灰色</translation>
    </message>
    <message>
        <source>Round</source>
        <translation>圆角</translation>
    </message>
    <message>
        <source>Outline</source>
        <translation>描边</translation>
    </message>
    <message>
        <source>Dark line</source>
        <translation>深色描边</translation>
    </message>
    <message>
        <source>Link</source>
        <translation>链接</translation>
    </message>
    <message>
        <source>Disabled</source>
        <translation>不可用</translation>
    </message>
    <message>
        <source>Fields</source>
        <translation>自定义</translation>
    </message>
    <message>
        <source>Labels</source>
        <translation>标签</translation>
    </message>
    <message>
        <source>Pictures</source>
        <translation>图片</translation>
    </message>
    <message>
        <source>Text entry</source>
        <translation>输入</translation>
    </message>
    <message>
        <source>Meeting code</source>
        <translation>请输入会议号</translation>
    </message>
    <message>
        <source>Muted</source>
        <translation>入会静音</translation>
    </message>
    <message>
        <source>Message box</source>
        <translation>消息框</translation>
    </message>
    <message>
        <source>Do not ask again</source>
        <translation>不再提示</translation>
    </message>
    <message>
        <source>Toast</source>
        <translation>提示条</translation>
    </message>
</context>
<context>
    <name>NCSystemTray</name>
    <message>
        <source>about</source>
        <translation>关于</translation>
    </message>
    <message>
        <source>update</source>
        <translation>检查更新</translation>
    </message>
    <message>
        <source>logout</source>
        <translation>退出登录</translation>
    </message>
    <message>
        <source>norvi</source>
        <translation>Kelo</translation>
    </message>
</context>
<context>
    <name>NCMessageBox</name>
    <message>
        <source>quit_title</source>
        <translation>退出应用</translation>
    </message>
    <message>
        <source>quit_main_button</source>
        <translation>退出应用</translation>
    </message>
    <message>
        <source>quit_cancel_button</source>
        <translation>取消</translation>
    </message>
    <message>
        <source>quit_content</source>
        <translation>正在会议中，是否退出应用?</translation>
    </message>
</context>
<context>
    <name>NCStyleToast</name>
    <message>
        <source>admin_close_mic</source>
        <translation>您已被主持人静音</translation>
    </message>
    <message>
        <source>member too much, close camera and mic</source>
        <translation>当前会议人数过多，已关闭摄像头及麦克风</translation>
    </message>
    <message>
        <source>member too much, close mic</source>
        <translation>当前会议人数过多，已关闭麦克风</translation>
    </message>
    <message>
        <source>member too much, close camera</source>
        <translation>当前会议人数过多，已关闭摄像头</translation>
    </message>
    <message>
        <source>offline_tip</source>
        <translation>您的网络已断开，请检查网络设置</translation>
    </message>
    <message>
        <source>offline_svr_tip</source>
        <translation>正在尝试重新连接网络</translation>
    </message>
    <message>
        <source>error_net</source>
        <translation>当前网络不可用，请检查您的网络设置</translation>
    </message>
    <message>
        <source>createMetting_ing</source>
        <translation>正在创建会议…</translation>
    </message>
    <message>
        <source>net is poor, switch to</source>
        <translation>当前网络质量较差，建议切换至</translation>
    </message>
    <message>
        <source>net is poor, pls</source>
        <translation>当前网络质量差，建议</translation>
    </message>
    <message>
        <source>audio mode</source>
        <translation>语音模式</translation>
    </message>
    <message>
        <source>close camera</source>
        <translation>关闭摄像头</translation>
    </message>
    <message>
        <source>open autoAdapta</source>
        <translation>非高清模式共享屏幕</translation>
    </message>
    <message>
        <source>change 4split</source>
        <translation>4分屏模式</translation>
    </message>
</context>
</TS>
