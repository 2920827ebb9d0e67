Stand-in for a Microsoft-compatible mouse driver MOUSE.COM (Kestrine demo PC: a small file in place of the real one)
