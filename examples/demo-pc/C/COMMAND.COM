Stand-in for MS-DOS 6.22 COMMAND.COM, the command interpreter (Kestrine demo PC: a small file in place of the real one)
