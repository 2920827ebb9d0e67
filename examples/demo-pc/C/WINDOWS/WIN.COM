Stand-in for Windows 3.1 WIN.COM (Kestrine demo PC: a small file in place of the real one)
