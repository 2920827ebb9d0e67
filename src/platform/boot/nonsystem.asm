; The boot sector FORMAT writes when no DOS boot code is known: it says that
; the disk does not start a PC, waits for a key and starts again from the
; floppy, so that the user can put in a system disk. It never goes on to the
; hard disk: that would start some other DOS without saying so.
;
; Bytes 11 to 61 are left zero; FORMAT fills in the parameter block there.
; Assemble with scripts/assemble-boot.sh, which regenerates nonsystem.inc.

        bits 16
        org 0x0600              ; where the code runs once moved out of the way

load_address    equ 0x7C00
sector_size     equ 512
tries           equ 3           ; a floppy's motor may need a read or two to spin up

        jmp short start
        nop
        db "MSDOS5.0"
        times 62 - ($ - $$) db 0

start:
        cli
        xor ax, ax
        mov ss, ax
        mov sp, load_address
        mov ds, ax
        mov es, ax
        sti
        cld
        ; The next disk's boot sector is read to 0000:7C00, over this code:
        ; run from a copy instead.
        mov si, load_address
        mov di, $$
        mov cx, sector_size / 2
        rep movsw
        jmp 0:moved

moved:
        ; Only a floppy is read again; started from elsewhere, A: is the one.
        test dl, 0x80
        jz .floppy
        xor dl, dl
.floppy:
        mov [drive], dl

prompt:
        mov si, message
.print:
        lodsb
        test al, al
        jz .wait
        mov ah, 0x0E            ; teletype output
        mov bx, 0x0007
        int 0x10
        jmp .print
.wait:
        xor ah, ah              ; wait for a key
        int 0x16

        mov bp, tries
.read:
        xor ax, ax              ; reset the drive
        mov dl, [drive]
        int 0x13
        mov ax, 0x0201          ; read one sector
        mov bx, load_address
        mov cx, 0x0001          ; cylinder 0, sector 1
        xor dh, dh              ; head 0
        mov dl, [drive]
        int 0x13
        jnc .read_done
        dec bp
        jnz .read
        jmp prompt
.read_done:
        cmp word [load_address + 510], 0xAA55
        jne prompt              ; not a boot sector: a BIOS would not start it either
        mov dl, [drive]
        jmp 0:load_address

message:
        db "Non-System disk or disk error", 13, 10
        db "Replace and press any key when ready", 13, 10, 0
drive:
        db 0

        times 510 - ($ - $$) db 0
        dw 0xAA55
