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
</context>
</TS>
