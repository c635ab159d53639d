<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_TW">
<context>
    <name>EncodingMenus</name>
    <message>
        <source>Reopen with Encoding</source>
        <translation>以其他編碼重新開啟</translation>
    </message>
    <message>
        <source>Read %1 in the encoding:</source>
        <translation>以這個編碼讀取 %1：</translation>
    </message>
</context>
<context>
    <name>ExportMessages</name>
    <message>
        <source>Permission denied</source>
        <translation>沒有權限</translation>
    </message>
    <message>
        <source>Operation not permitted</source>
        <translation>沒有權限</translation>
    </message>
    <message>
        <source>No space left on device</source>
        <translation>磁碟空間不足</translation>
    </message>
    <message>
        <source>Disk quota exceeded</source>
        <translation>超出磁碟配額</translation>
    </message>
    <message>
        <source>Is a directory</source>
        <translation>這是一個資料夾</translation>
    </message>
    <message>
        <source>No such file or directory</source>
        <translation>找不到檔案或資料夾</translation>
    </message>
    <message>
        <source>Not a directory</source>
        <translation>路徑中有一部分不是資料夾</translation>
    </message>
    <message>
        <source>File name too long</source>
        <translation>檔名太長</translation>
    </message>
    <message>
        <source>Too many levels of symbolic links</source>
        <translation>符號連結層數太多</translation>
    </message>
    <message>
        <source>Read-only file system</source>
        <translation>檔案系統唯讀</translation>
    </message>
    <message>
        <source>File too large</source>
        <translation>檔案太大</translation>
    </message>
    <message>
        <source>Input/output error</source>
        <translation>輸入輸出錯誤</translation>
    </message>
    <message>
        <source>Invalid argument</source>
        <translation>無效的引數</translation>
    </message>
    <message>
        <source>Text file busy</source>
        <translation>檔案正在使用中</translation>
    </message>
    <message>
        <source>ASCII (the locale is C; start Tovrel under a UTF-8 or Big5 locale)</source>
        <translation>ASCII（目前的語系是 C；請在 UTF-8 或 Big5 語系下啟動 Tovrel）</translation>
    </message>
    <message>
        <source>, </source>
        <translation>、</translation>
    </message>
    <message>
        <source>%1 &quot;%2&quot; on line %3</source>
        <translation>%1「%2」（第 %3 行）</translation>
    </message>
    <message>
        <source>%1 on line %2</source>
        <translation>%1（第 %2 行）</translation>
    </message>
    <message>
        <source>%1, and %2 more</source>
        <translation>%1，另外還有 %2 個</translation>
    </message>
    <message>
        <source>1 character of the text has no bytes in the code page %1: %2.</source>
        <translation>文字中有 1 個字元在字碼頁 %1 中沒有對應的位元組：%2。</translation>
    </message>
    <message>
        <source>%1 characters of the text have no bytes in the code page %2: %3.</source>
        <translation>文字中有 %1 個字元在字碼頁 %2 中沒有對應的位元組：%3。</translation>
    </message>
    <message>
        <source>the system cannot convert text to the code page %1 (%2)</source>
        <translation>系統無法把文字轉換成字碼頁 %1（%2）</translation>
    </message>
    <message>
        <source>the code page %1 has no bytes for some characters of the name</source>
        <translation>字碼頁 %1 沒有檔名中某些字元的位元組</translation>
    </message>
    <message>
        <source>in the code page %1 the name holds the byte of &quot;/&quot;, which would make it a path</source>
        <translation>在字碼頁 %1 中，檔名含有「/」的位元組，會變成路徑</translation>
    </message>
    <message>
        <source>it is a symbolic link that another user put in a shared folder; the system refuses to follow such links, and so does Tovrel</source>
        <translation>這是其他使用者放在共用資料夾中的符號連結；系統不會跟隨這種連結，Tovrel 也不會</translation>
    </message>
    <message>
        <source>Could not save &quot;%1&quot;: %2.</source>
        <translation>無法儲存「%1」：%2。</translation>
    </message>
    <message>
        <source> The file was being rewritten in place and may now be incomplete.</source>
        <translation>檔案正在原地重寫，內容可能已不完整。</translation>
    </message>
    <message>
        <source>%1 … (%2 code points)</source>
        <translation>%1 …（共 %2 個碼位）</translation>
    </message>
    <message>
        <source>ASCII (the locale %1 that %2 names is not installed on this system, so ASCII is used; install it, or start Tovrel under a UTF-8 or Big5 locale)</source>
        <translation>ASCII（%2 指定的語系 %1 沒有安裝在這個系統上，所以使用 ASCII；請安裝它，或在 UTF-8 或 Big5 語系下啟動 Tovrel）</translation>
    </message>
    <message>
        <source>it belongs to another user, who put it in a shared folder that anyone may write; the system refuses to write into such files for anyone else, and so does Tovrel</source>
        <translation>這個檔案屬於其他使用者，放在任何人都能寫入的共用資料夾中；系統不讓別人寫入這種檔案，Tovrel 也不會</translation>
    </message>
    <message>
        <source>it is not a regular file but a device, a pipe or a socket, which Save File does not replace</source>
        <translation>這不是一般檔案，而是裝置、管道或通訊端，「儲存檔案」不會取代它</translation>
    </message>
    <message>
        <source>it is append-only (chattr +a): text may be added to its end, but it cannot be rewritten or replaced</source>
        <translation>這個檔案只能附加內容（chattr +a）：可以在結尾加入文字，但不能重寫或取代</translation>
    </message>
    <message>
        <source>it is immutable (chattr +i): it cannot be changed, replaced or removed</source>
        <translation>這個檔案設為不可變更（chattr +i）：不能修改、取代或刪除</translation>
    </message>
    <message>
        <source>its set-user-ID or set-group-ID bit could not be kept: the system takes them from a file written by anyone but its owner</source>
        <translation>無法保留它的 set-user-ID 或 set-group-ID 位元：擁有者以外的人寫入檔案時，系統會移除這些位元</translation>
    </message>
</context>
<context>
    <name>MainWindowMessages</name>
    <message>
        <source>OK</source>
        <translation>確定</translation>
    </message>
    <message>
        <source>Tovrel opens one file at a time: drop a single file.</source>
        <translation>Tovrel 一次只開啟一個檔案：請只拖放一個檔案。</translation>
    </message>
    <message>
        <source>Buttons</source>
        <translation>按鈕</translation>
    </message>
    <message>
        <source>Menu bar</source>
        <translation>功能表列</translation>
    </message>
    <message>
        <source>Text</source>
        <translation>文字</translation>
    </message>
    <message>
        <source>The text to work on: Add Space puts a blank after every character that is not printable ASCII, Remove Space takes those blanks away, and Export writes the text to a file.</source>
        <translation>要處理的文字：加上空格在每個不是可列印 ASCII 的字元後加上一個空格，清除空格拿掉這些空格，Export 把文字寫入檔案。</translation>
    </message>
    <message>
        <source>Shows the main window&apos;s captions in English</source>
        <translation>以英文顯示主視窗的標題</translation>
    </message>
    <message>
        <source>Shows the main window&apos;s captions in Chinese</source>
        <translation>以中文顯示主視窗的標題</translation>
    </message>
    <message>
        <source>Puts a blank after every character of the text that is not printable ASCII</source>
        <translation>在文字中每個不是可列印 ASCII 的字元後加上一個空格</translation>
    </message>
    <message>
        <source>Takes away the blank after every character of the text that is not printable ASCII</source>
        <translation>拿掉文字中每個不是可列印 ASCII 的字元後的空格</translation>
    </message>
    <message>
        <source>Empties the text box</source>
        <translation>清空文字框</translation>
    </message>
    <message>
        <source>Asks whether to end Tovrel</source>
        <translation>詢問是否結束 Tovrel</translation>
    </message>
    <message>
        <source>Writes the text to a file in the system&apos;s code page</source>
        <translation>把文字以系統的字碼頁寫入檔案</translation>
    </message>
    <message>
        <source>Join</source>
        <translation>合併</translation>
    </message>
</context>
<context>
    <name>OpenFile</name>
    <message>
        <source>Open</source>
        <translation>開啟</translation>
    </message>
    <message>
        <source>Text files (%1)</source>
        <translation>文字檔 (%1)</translation>
    </message>
    <message>
        <source>All files (*)</source>
        <translation>所有檔案 (*)</translation>
    </message>
    <message>
        <source>%1 does not exist.</source>
        <translation>%1 不存在。</translation>
    </message>
    <message>
        <source>%1 is a folder, not a file.</source>
        <translation>%1 是資料夾，不是檔案。</translation>
    </message>
    <message>
        <source>%1 is not a regular file but a device, a pipe or a socket, which Open does not read.</source>
        <translation>%1 不是一般檔案，而是裝置、管道或通訊端，「開啟」不會讀取它。</translation>
    </message>
    <message>
        <source>Cannot read %1: %2.</source>
        <translation>無法讀取 %1：%2。</translation>
    </message>
    <message>
        <source>%1 cannot be read as %2: no such encoding is known.</source>
        <translation>無法以 %2 讀取 %1：沒有這種編碼。</translation>
    </message>
    <message>
        <source>%1 is not valid %2: byte %3 (line %4) is not part of a character.</source>
        <translation>%1 不是有效的 %2：位元組 %3（第 %4 行）不屬於任何字元。</translation>
    </message>
    <message>
        <source>%1 is not a text file: it holds NUL bytes (the first is byte %2, line %3).</source>
        <translation>%1 不是文字檔：它含有 NUL 位元組（第一個是位元組 %2，第 %3 行）。</translation>
    </message>
    <message>
        <source>Opening %1…</source>
        <translation>正在開啟 %1…</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
    <message>
        <source>%1 is too large to open: there is not enough memory for its text.</source>
        <translation>%1 太大，無法開啟：記憶體不足以容納它的文字。</translation>
    </message>
    <message>
        <source>It may be %1.</source>
        <translation>它可能是 %1。</translation>
    </message>
    <message>
        <source>, </source>
        <comment>between encodings</comment>
        <translation>、</translation>
    </message>
    <message>
        <source>File &gt; Reopen with Encoding reads it in another encoding.</source>
        <translation>可以用 File &gt; Reopen with Encoding 以其他編碼讀取。</translation>
    </message>
    <message>
        <source>%1 %2</source>
        <comment>one sentence after another</comment>
        <translation>%1%2</translation>
    </message>
</context>
<context>
    <name>SaveFileMessages</name>
    <message>
        <source>%1

Write each of them as &quot;?&quot;, or go back with nothing written?</source>
        <translation>%1

要把它們都寫成「?」，還是返回而不寫入任何內容？</translation>
    </message>
    <message>
        <source>Write as &quot;?&quot;</source>
        <translation>寫成「?」</translation>
    </message>
    <message>
        <source>Back</source>
        <translation>返回</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>確定</translation>
    </message>
</context>
</TS>
