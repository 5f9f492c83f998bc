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
</TS>
