Stand-in for MS-DOS 6.22 EDIT.COM (Kestrine demo PC: a small file in place of the real one)
