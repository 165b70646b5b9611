<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN">
<context>
    <name>CustomListCommands</name>
    <message>
        <source>Line %1: %2</source>
        <translation>第 %1 行：%2</translation>
    </message>
    <message>
        <source>... and %1 more</source>
        <translation>……另有 %1 行</translation>
    </message>
    <message>
        <source>Save Custom IP List</source>
        <translation>保存自定义 IP 列表</translation>
    </message>
    <message>
        <source>IP List files (*.lst)</source>
        <translation>IP 列表文件 (*.lst)</translation>
    </message>
    <message>
        <source>IP List files(*.lst)</source>
        <translation>IP 列表文件(*.lst)</translation>
    </message>
    <message>
        <source> Any file(*.*)</source>
        <translation> 所有文件(*.*)</translation>
    </message>
    <message>
        <source>Load the other entries of the list?</source>
        <translation>是否载入列表中的其他条目？</translation>
    </message>
    <message>
        <source>Address lists (*.txt)</source>
        <translation>地址列表 (*.txt)</translation>
    </message>
    <message>
        <source>The address list %1 holds no target:</source>
        <translation>地址列表 %1 中没有可扫描的目标：</translation>
    </message>
    <message>
        <source>Some lines of the address list %1 hold no target:</source>
        <translation>地址列表 %1 中有些行不是有效的目标：</translation>
    </message>
    <message>
        <source>Import the targets of the other lines without them?</source>
        <translation>是否跳过这些行，导入其他行的目标？</translation>
    </message>
    <message>
        <source>%1 holds no address to scan.</source>
        <translation>%1 中没有要扫描的地址。</translation>
    </message>
    <message>
        <source>Do you want to save the custom ip list?</source>
        <translation>是否保存自定义 IP 列表？</translation>
    </message>
</context>
<context>
    <name>CustomListFile</name>
    <message>
        <source>The list file &quot;%1&quot; does not exist.</source>
        <translation>列表文件“%1”不存在。</translation>
    </message>
    <message>
        <source>The list file &quot;%1&quot; is not a regular file.</source>
        <translation>列表文件“%1”不是普通文件。</translation>
    </message>
    <message>
        <source>The list file &quot;%1&quot; is larger than %2 MB.</source>
        <translation>列表文件“%1”大于 %2 MB。</translation>
    </message>
    <message>
        <source>Cannot read the list file &quot;%1&quot;: %2</source>
        <translation>无法读取列表文件“%1”：%2</translation>
    </message>
    <message>
        <source>The file &quot;%1&quot; holds no IP list.</source>
        <translation>文件“%1”中没有 IP 列表。</translation>
    </message>
    <message>
        <source>The list file &quot;%1&quot; gives no entry count.</source>
        <translation>列表文件“%1”没有给出条目数。</translation>
    </message>
    <message>
        <source>The list file &quot;%1&quot; gives an invalid entry count: &quot;%2&quot;.</source>
        <translation>列表文件“%1”的条目数无效：“%2”。</translation>
    </message>
    <message>
        <source>The list file &quot;%1&quot; claims %2 entries; a list holds at most %3.</source>
        <translation>列表文件“%1”声称有 %2 个条目；一个列表最多 %3 个。</translation>
    </message>
    <message>
        <source>Unable to write to %1</source>
        <translation>无法写入 %1</translation>
    </message>
    <message>
        <source>1 entry of the list file &quot;%1&quot; holds control characters and was skipped.</source>
        <translation>列表文件“%1”中有 1 个条目含有控制字符，已跳过。</translation>
    </message>
    <message>
        <source>%1 entries of the list file &quot;%2&quot; hold control characters and were skipped.</source>
        <translation>列表文件“%2”中有 %1 个条目含有控制字符，已跳过。</translation>
    </message>
    <message>
        <source>Entry %1: %2</source>
        <translation>第 %1 项：%2</translation>
    </message>
    <message>
        <source>... and %1 more</source>
        <translation>……另有 %1 项</translation>
    </message>
</context>
<context>
    <name>DialogHooks</name>
    <message>
        <source>%1 already exists, overwrite it?</source>
        <translation>%1 已存在，是否覆盖？</translation>
    </message>
</context>
<context>
    <name>ExportCommand</name>
    <message>
        <source>Text files (*.txt)</source>
        <translation>文本文件 (*.txt)</translation>
    </message>
    <message>
        <source>CSV files (*.csv)</source>
        <translation>CSV 文件 (*.csv)</translation>
    </message>
    <message>
        <source>JSON files (*.json)</source>
        <translation>JSON 文件 (*.json)</translation>
    </message>
    <message>
        <source>Export</source>
        <translation>导出</translation>
    </message>
</context>
<context>
    <name>ExportReport</name>
    <message>
        <source>Cannot create file &quot;%1&quot;. %2</source>
        <translation>无法创建文件“%1”。%2</translation>
    </message>
</context>
<context>
    <name>HostName</name>
    <message>
        <source>[unknown]</source>
        <extracomment>The Host Name of an address that has no registered name</extracomment>
        <translation>[不知]</translation>
    </message>
</context>
<context>
    <name>PortSweep</name>
    <message>
        <source>Scanning IP Port...</source>
        <translation>正在扫描 IP 端口...</translation>
    </message>
    <message>
        <source>Scanning %1 Port: %2</source>
        <extracomment>The status bar while a port is tried: %1 the host&apos;s address, %2 the port</extracomment>
        <translation>正在扫描 %1 端口：%2</translation>
    </message>
</context>
<context>
    <name>TargetList</name>
    <message>
        <source>&apos;%1&apos; is not an IPv4 address, a range (such as 10.0.0.1-40), a block (such as 10.0.0.0/24) or a host name</source>
        <translation>“%1”不是 IPv4 地址、地址范围（如 10.0.0.1-40）、地址块（如 10.0.0.0/24）或主机名</translation>
    </message>
    <message>
        <source>an empty target is not an address</source>
        <translation>空目标不是地址</translation>
    </message>
    <message>
        <source>the block &apos;%1&apos; needs a prefix length from 0 to 32</source>
        <translation>地址块“%1”的前缀长度须在 0 到 32 之间</translation>
    </message>
    <message>
        <source>the range &apos;%1&apos; runs backwards: its last address is below its first</source>
        <translation>地址范围“%1”是反向的：结束地址小于起始地址</translation>
    </message>
    <message>
        <source>The target &apos;%1&apos; holds %2 addresses; a scan takes at most %3 (a /8)</source>
        <translation>目标“%1”包含 %2 个地址；一次扫描最多 %3 个（一个 /8）</translation>
    </message>
    <message>
        <source>With the target &apos;%1&apos; the targets come to %2 addresses; a scan takes at most %3 (a /8)</source>
        <translation>加上目标“%1”，目标共计 %2 个地址；一次扫描最多 %3 个（一个 /8）</translation>
    </message>
    <message>
        <source>the targets come to %1 addresses; a scan takes at most %2 (a /8)</source>
        <translation>目标共计 %1 个地址；一次扫描最多 %2 个（一个 /8）</translation>
    </message>
    <message>
        <source>the host name &apos;%1&apos; has no IPv4 address</source>
        <translation>主机名“%1”没有 IPv4 地址</translation>
    </message>
    <message>
        <source>Cannot read the address list %1</source>
        <translation>无法读取地址列表 %1</translation>
    </message>
    <message>
        <source>The address list %1 is larger than %2 MB</source>
        <translation>地址列表 %1 大于 %2 MB</translation>
    </message>
</context>
</TS>
