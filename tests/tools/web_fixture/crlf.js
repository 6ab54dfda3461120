window.crlf = 1;
