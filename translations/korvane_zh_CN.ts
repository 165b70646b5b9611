<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN">
<context>
    <name>ArpProbe</name>
    <message>
        <source>Unable to send ARP requests on %1: this needs root or the CAP_NET_RAW capability.</source>
        <translation>无法在 %1 上发送 ARP 请求：需要 root 权限或 CAP_NET_RAW 能力。</translation>
    </message>
    <message>
        <source>Unable to send ARP requests on %1: %2</source>
        <translation>无法在 %1 上发送 ARP 请求：%2</translation>
    </message>
    <message>
        <source>Unable to listen for ARP replies on %1: %2</source>
        <translation>无法在 %1 上监听 ARP 应答：%2</translation>
    </message>
</context>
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
        <source>Do you want to save the custom IP list?</source>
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
    <message>
        <source>The list file &quot;%1&quot; gives %2 entries but lacks %3 of them; the missing ones were skipped.</source>
        <translation>列表文件“%1”声明有 %2 个条目，但缺少其中 %3 个；缺少的条目已跳过。</translation>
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
    <name>DnsResolver</name>
    <message>
        <source>Unable to set up the name resolver: %1</source>
        <translation>无法设置名称解析器：%1</translation>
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
    <name>Ipv6Address</name>
    <message>
        <source>&apos;%1&apos; is not an IPv6 address: %2</source>
        <translation>“%1”不是 IPv6 地址：%2</translation>
    </message>
    <message>
        <source>it has an empty group (only &apos;::&apos; stands for zeros)</source>
        <translation>其中有空的组（只有“::”可以代表零）</translation>
    </message>
    <message>
        <source>the IPv4 address &apos;%1&apos; has to end the address</source>
        <translation>IPv4 地址“%1”必须位于地址末尾</translation>
    </message>
    <message>
        <source>&apos;%1&apos; is not a dotted IPv4 address</source>
        <translation>“%1”不是点分格式的 IPv4 地址</translation>
    </message>
    <message>
        <source>the character &apos;%1&apos; does not belong in an address</source>
        <translation>字符“%1”不能出现在地址中</translation>
    </message>
    <message>
        <source>the group &apos;%1&apos; has more than 4 hex digits</source>
        <translation>组“%1”的十六进制数字超过 4 位</translation>
    </message>
    <message>
        <source>the zone after &apos;%&apos; is empty</source>
        <translation>“%”后面的区域为空</translation>
    </message>
    <message>
        <source>the zone &apos;%1&apos; is not 1 to %2 letters, digits, &apos;.&apos;, &apos;_&apos; or &apos;-&apos;</source>
        <translation>区域“%1”不是 1 到 %2 个字母、数字、“.”、“_”或“-”</translation>
    </message>
    <message>
        <source>an empty text is not an IPv6 address</source>
        <translation>空文本不是 IPv6 地址</translation>
    </message>
    <message>
        <source>there is no address before the zone</source>
        <translation>区域前面没有地址</translation>
    </message>
    <message>
        <source>&apos;::&apos; may stand only once in an address</source>
        <translation>“::”在一个地址中只能出现一次</translation>
    </message>
    <message>
        <source>it has more than 8 groups</source>
        <translation>组数超过 8 个</translation>
    </message>
    <message>
        <source>it has only %1 of the 8 groups and no &apos;::&apos; for the rest</source>
        <translation>8 个组中只有 %1 个，且没有“::”代表其余的组</translation>
    </message>
    <message>
        <source>it has 8 groups besides the &apos;::&apos;, which stands for at least one</source>
        <translation>除“::”外已有 8 个组，而“::”至少代表一个组</translation>
    </message>
</context>
<context>
    <name>MacFiller</name>
    <message>
        <source>NetBIOS reply: %1</source>
        <translation>NetBIOS 应答：%1</translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>&amp;File</source>
        <translation>文件(&amp;F)</translation>
    </message>
    <message>
        <source>&amp;Start Scanning</source>
        <translation>开始扫描(&amp;S)</translation>
    </message>
    <message>
        <source>&amp;Load Custom List...</source>
        <translation>载入自定义列表(&amp;L)...</translation>
    </message>
    <message>
        <source>&amp;Import Address List...</source>
        <translation>导入地址列表(&amp;I)...</translation>
    </message>
    <message>
        <source>Save &amp;Custom List...</source>
        <translation>保存自定义列表(&amp;C)...</translation>
    </message>
    <message>
        <source>&amp;Export...</source>
        <translation>导出(&amp;E)...</translation>
    </message>
    <message>
        <source>E&amp;xit</source>
        <translation>退出(&amp;X)</translation>
    </message>
    <message>
        <source>&amp;Edit</source>
        <translation>编辑(&amp;E)</translation>
    </message>
    <message>
        <source>&amp;Remove Selected Item</source>
        <translation>删除所选项(&amp;R)</translation>
    </message>
    <message>
        <source>R&amp;emove All Items</source>
        <translation>删除所有项(&amp;E)</translation>
    </message>
    <message>
        <source>&amp;Add New IP</source>
        <translation>添加新 IP(&amp;A)</translation>
    </message>
    <message>
        <source>&amp;Copy Start IP</source>
        <translation>复制起始 IP(&amp;C)</translation>
    </message>
    <message>
        <source>&amp;Fill IP by local host</source>
        <translation>用本机填充 IP(&amp;F)</translation>
    </message>
    <message>
        <source>Recent &amp;Ranges</source>
        <translation>最近的范围(&amp;R)</translation>
    </message>
    <message>
        <source>&amp;Options...</source>
        <translation>选项(&amp;O)...</translation>
    </message>
    <message>
        <source>&amp;View</source>
        <translation>查看(&amp;V)</translation>
    </message>
    <message>
        <source>Show &amp;Grid Lines</source>
        <translation>显示网格线(&amp;G)</translation>
    </message>
    <message>
        <source>&amp;Open the IP...</source>
        <translation>打开该 IP(&amp;O)...</translation>
    </message>
    <message>
        <source>&amp;Auto Size Columns</source>
        <translation>自动调整列宽(&amp;A)</translation>
    </message>
    <message>
        <source>&amp;Help</source>
        <translation>帮助(&amp;H)</translation>
    </message>
    <message>
        <source>Online &amp;Help</source>
        <translation>在线帮助(&amp;H)</translation>
    </message>
    <message>
        <source>Home&amp;page</source>
        <translation>主页(&amp;P)</translation>
    </message>
    <message>
        <source>&amp;About...</source>
        <translation>关于(&amp;A)...</translation>
    </message>
    <message>
        <source>Start Scanning</source>
        <translation>开始扫描</translation>
    </message>
    <message>
        <source>Open custom IP list</source>
        <translation>打开自定义 IP 列表</translation>
    </message>
    <message>
        <source>Remove the selected item</source>
        <translation>删除所选项</translation>
    </message>
    <message>
        <source>Remove all items</source>
        <translation>删除所有项</translation>
    </message>
    <message>
        <source>Copy Start IP to End IP</source>
        <translation>将起始 IP 复制到结束 IP</translation>
    </message>
    <message>
        <source>Options (Ctrl + O)</source>
        <translation>选项 (Ctrl + O)</translation>
    </message>
    <message>
        <source>Online help</source>
        <translation>在线帮助</translation>
    </message>
    <message>
        <source>Korvane Website</source>
        <translation>Korvane 网站</translation>
    </message>
    <message>
        <source>Exit the program</source>
        <translation>退出程序</translation>
    </message>
    <message>
        <source>IP Range From</source>
        <translation>IP 范围 从</translation>
    </message>
    <message>
        <source>To</source>
        <translation>到</translation>
    </message>
    <message>
        <source>Recent Ranges</source>
        <translation>最近的范围</translation>
    </message>
    <message>
        <source>Stop Scanning</source>
        <translation>停止扫描</translation>
    </message>
    <message>
        <source>Customize IP List</source>
        <translation>自定义 IP 列表</translation>
    </message>
    <message>
        <source>Filter</source>
        <translation>筛选</translation>
    </message>
    <message>
        <source>Alive only</source>
        <translation>仅存活</translation>
    </message>
    <message>
        <source>Changes only</source>
        <translation>仅变化</translation>
    </message>
    <message>
        <source>Range taken from low to high: %1 - %2</source>
        <translation>范围已按从低到高处理：%1 - %2</translation>
    </message>
    <message>
        <source>Only hosts that are new, gone or changed since the previous scan, and addresses more than one MAC answered for</source>
        <translation>仅显示自上次扫描以来新出现、消失或有变化的主机，以及有多个 MAC 应答的地址</translation>
    </message>
</context>
<context>
    <name>NdProbe</name>
    <message>
        <source>Unable to send neighbour solicitations: this needs root or the CAP_NET_RAW capability.</source>
        <translation>无法发送邻居请求：需要 root 权限或 CAP_NET_RAW 能力。</translation>
    </message>
    <message>
        <source>Unable to send neighbour solicitations: %1</source>
        <translation>无法发送邻居请求：%1</translation>
    </message>
</context>
<context>
    <name>NeighbourProbe</name>
    <message>
        <source>Unable to read the neighbour table: %1</source>
        <translation>无法读取邻居表：%1</translation>
    </message>
    <message>
        <source>Unable to follow the neighbour table: %1</source>
        <translation>无法跟踪邻居表的变化：%1</translation>
    </message>
    <message>
        <source>Unable to open a socket for address resolution: %1</source>
        <translation>无法打开用于地址解析的套接字：%1</translation>
    </message>
</context>
<context>
    <name>OptionsDialog</name>
    <message>
        <source>Options</source>
        <translation>选项</translation>
    </message>
    <message>
        <source>IP scan maximum threads:</source>
        <translation>IP 扫描最大线程数：</translation>
    </message>
    <message>
        <source>IP scan timeout:</source>
        <translation>IP 扫描超时：</translation>
    </message>
    <message>
        <source>ms</source>
        <translation>毫秒</translation>
    </message>
    <message>
        <source>Port scan timeout:</source>
        <translation>端口扫描超时：</translation>
    </message>
    <message>
        <source>Parallel port and name probes:</source>
        <translation>并行端口和名称探测数：</translation>
    </message>
    <message>
        <source>Only scan IP address</source>
        <translation>仅扫描 IP 地址</translation>
    </message>
    <message>
        <source>Display dead hosts</source>
        <translation>显示不存活的主机</translation>
    </message>
    <message>
        <source>Auto refresh to scan</source>
        <translation>自动刷新扫描</translation>
    </message>
    <message>
        <source>min</source>
        <translation>分钟</translation>
    </message>
    <message>
        <source>Scan port</source>
        <translation>扫描端口</translation>
    </message>
    <message>
        <source>Notify me of new and changed hosts</source>
        <translation>出现新的或有变化的主机时通知我</translation>
    </message>
    <message>
        <source>&amp;Show Port Details</source>
        <translation>显示端口详情(&amp;S)</translation>
    </message>
    <message>
        <source>&amp;Default</source>
        <translation>默认(&amp;D)</translation>
    </message>
    <message>
        <source>&amp;OK</source>
        <translation>确定(&amp;O)</translation>
    </message>
    <message>
        <source>&amp;Cancel</source>
        <translation>取消(&amp;C)</translation>
    </message>
    <message>
        <source>Left out, as no port from 0 to 65535: %1</source>
        <translation>已略去，不是 0 到 65535 之间的端口：%1</translation>
    </message>
    <message>
        <source>ARP Discovery</source>
        <translation>ARP 发现</translation>
    </message>
    <message>
        <source>Find the hosts of the local subnets that ignore pings by asking for their MAC address</source>
        <translation>通过询问 MAC 地址，找出本地子网中不响应 ping 的主机</translation>
    </message>
    <message>
        <source>TCP Ping</source>
        <translation>TCP Ping</translation>
    </message>
    <message>
        <source>Find the hosts beyond the local subnets that ignore pings by connecting to the ports below</source>
        <translation>通过连接下列端口，找出本地子网以外不响应 ping 的主机</translation>
    </message>
    <message>
        <source>TCP Ping Ports:</source>
        <translation>TCP Ping 端口：</translation>
    </message>
    <message>
        <source>mDNS Names</source>
        <translation>mDNS 名称</translation>
    </message>
    <message>
        <source>Ask the hosts of the local subnets for their names by multicast DNS too</source>
        <translation>也通过多播 DNS 向本地子网的主机询问其名称</translation>
    </message>
    <message>
        <source>Service Discovery</source>
        <translation>服务发现</translation>
    </message>
    <message>
        <source>List the services (printers, file shares, web pages) the hosts of the local subnets announce over DNS-SD</source>
        <translation>列出本地子网的主机通过 DNS-SD 公布的服务（打印机、文件共享、网页）</translation>
    </message>
</context>
<context>
    <name>PingEngine</name>
    <message>
        <source>&apos;%1&apos;: this machine has no interface &apos;%2&apos;</source>
        <translation>“%1”：本机没有接口“%2”</translation>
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
    <name>ProbeLoop</name>
    <message>
        <source>Unable to open the probe loop: %1</source>
        <translation>无法打开探测循环：%1</translation>
    </message>
</context>
<context>
    <name>ResultsModel</name>
    <message>
        <source>N/A: not available. The host answered the ping but did not give this information.</source>
        <translation>N/A：不可用。该主机响应了 ping，但没有提供此信息。</translation>
    </message>
    <message>
        <source>N/S: not scanned. The host did not answer the ping, so it was not asked.</source>
        <translation>N/S：未扫描。该主机没有响应 ping，因此未被询问。</translation>
    </message>
    <message>
        <source>Address conflict: %1</source>
        <translation>地址冲突：%1</translation>
    </message>
    <message>
        <source>NetBIOS: %1</source>
        <translation>NetBIOS：%1</translation>
    </message>
    <message>
        <source>mDNS: %1</source>
        <translation>mDNS：%1</translation>
    </message>
    <message>
        <source>DNS: %1</source>
        <translation>DNS：%1</translation>
    </message>
    <message>
        <source>%1 (port %2)</source>
        <translation>%1（端口 %2）</translation>
    </message>
    <message>
        <source>%1: %2 (port %3)</source>
        <translation>%1：%2（端口 %3）</translation>
    </message>
    <message>
        <source>%1: %2</source>
        <translation>%1：%2</translation>
    </message>
    <message>
        <source>Also at: %1</source>
        <translation>同一设备的其他地址：%1</translation>
    </message>
</context>
<context>
    <name>ResultsRowMenu</name>
    <message>
        <source>Open %1</source>
        <translation>打开 %1</translation>
    </message>
</context>
<context>
    <name>ScanDisplayState</name>
    <message>
        <source>%1 listed · %2 alive</source>
        <translation>已列出 %1 · 存活 %2</translation>
    </message>
    <message>
        <source>%1 elapsed</source>
        <translation>已用 %1</translation>
    </message>
    <message>
        <source>%1, about %2 left</source>
        <translation>%1，约剩 %2</translation>
    </message>
</context>
<context>
    <name>SingleInstance</name>
    <message>
        <source>The instance socket %1 belongs to another user (user id %2), so it is not trusted: this window runs on its own, and later starts cannot hand over to it.</source>
        <translation>实例套接字 %1 属于另一个用户（用户 ID %2），因此不被信任：此窗口独立运行，之后的启动无法转交给它。</translation>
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
    <message>
        <source>the host name &apos;%1&apos; cannot be looked up here</source>
        <translation>此处无法查询主机名“%1”</translation>
    </message>
    <message>
        <source>The target &apos;%1&apos; holds more than %2 addresses, the most a scan takes (a /%3)</source>
        <translation>目标“%1”包含的地址超过 %2 个，即一次扫描的上限（一个 /%3）</translation>
    </message>
    <message>
        <source>&apos;%1&apos; is not an IPv6 range (such as 2001:db8::10-40): %2</source>
        <translation>“%1”不是 IPv6 地址范围（例如 2001:db8::10-40）：%2</translation>
    </message>
    <message>
        <source>&apos;%1&apos; is neither an IPv6 address nor a last group of 1 to 4 hex digits</source>
        <translation>“%1”既不是 IPv6 地址，也不是由 1 到 4 位十六进制数字组成的最后一组</translation>
    </message>
    <message>
        <source>the range &apos;%1&apos; has two different zones</source>
        <translation>地址范围“%1”有两个不同的区域</translation>
    </message>
    <message>
        <source>the block &apos;%1&apos; needs a prefix length from 0 to 128</source>
        <translation>地址块“%1”的前缀长度须在 0 到 128 之间</translation>
    </message>
    <message>
        <source>&apos;%1&apos; needs the interface of its link, as in ff02::1%eth0</source>
        <translation>“%1”需要指明其链路的接口，例如 ff02::1%eth0</translation>
    </message>
    <message>
        <source>the host name &apos;%1&apos; has no IPv6 address</source>
        <translation>主机名“%1”没有 IPv6 地址</translation>
    </message>
    <message>
        <source>the host name &apos;%1&apos; has no IPv4 or IPv6 address</source>
        <translation>主机名“%1”既没有 IPv4 地址也没有 IPv6 地址</translation>
    </message>
</context>
<context>
    <name>WriteFileAtomically</name>
    <message>
        <source>%1 is a symbolic link that another user made in the shared folder %2; it is not followed</source>
        <translation>%1 是另一个用户在共享文件夹 %2 中创建的符号链接；不会跟随它</translation>
    </message>
</context>
<context>
    <name>korvane-scan</name>
    <message>
        <source>no port is scanned: only-IP (--only-ip, or &quot;Only Scan IP&quot; in the options file) pings only</source>
        <translation>不扫描任何端口：仅 IP 模式（--only-ip，或选项文件中的“Only Scan IP”）只做 ping</translation>
    </message>
    <message>
        <source>port list entries that are no port from 0 to 65535 are left out: %1</source>
        <translation>端口列表中不是 0 到 65535 之间端口的条目已略去：%1</translation>
    </message>
    <message>
        <source>the scan history did not answer; the scan is not saved</source>
        <translation>扫描历史没有响应；本次扫描未保存</translation>
    </message>
    <message>
        <source>the scan history is not used: no thread to run it on (%1)</source>
        <translation>未使用扫描历史：没有可运行它的线程（%1）</translation>
    </message>
    <message>
        <source>TCP ping port list entries that are no port from 0 to 65535 are left out: %1</source>
        <translation>TCP ping 端口列表中不是 0 到 65535 之间端口的条目已略去：%1</translation>
    </message>
</context>
</TS>
