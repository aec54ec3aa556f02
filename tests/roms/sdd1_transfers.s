; S-DD1 fixture: over and over, a DMA of 65,536 decompressed bytes from
; $C0:8000 to VRAM word $0000 (channel 0, mode 1), with the memory
; controller's first window moved off page 0 and back around each transfer;
; $7E:0010 counts the transfers. The compressed data is put at ROM offset
; $8000 by the test that boots this image (bank $C0 maps ROM page 0).
.include "boot.inc"

.segment "CODE"
reset:
    BOOT_I16_A8_STACK
    SCREEN_OFF
    ldx #$0000
    stx $10
    lda #$80
    sta $2115
round:
    ; Channel 0: mode 1 to $2118/$2119, $C0:8000, 65,536 bytes.
    ldx #$0000
    stx $2116
    lda #$01
    sta $4300
    lda #$18
    sta $4301
    ldx #$8000
    stx $4302
    lda #$C0
    sta $4304
    ldx #$0000
    stx $4305
    stz $4804           ; window $C0-$CF on ROM page 0
    lda #$01
    sta $4800           ; channel 0 decompresses
    sta $4801
    sta $420B
    lda #$03
    sta $4804           ; the window elsewhere until the next round
    rep #$20
    .a16
    inc $10
    sep #$20
    .a8
    bra round

vec:
    rti

; The header by hand: the maker code $33 at $FFDA marks the S-DD1 board.
.segment "HEADER"
    .byte "QM SDD1 TRANSFERS"
    .res 21 - 17, $20
    .byte $22           ; map: LoROM-style, fast
    .byte $43           ; S-DD1 with ROM and RAM
    .byte $08           ; 256 KiB
    .byte $00           ; no RAM
    .byte $01           ; North America
    .byte $33           ; extended maker code
    .byte $00           ; version
    .word $FFFF         ; checksum complement (filled in later)
    .word $0000         ; checksum (filled in later)
SNES_VECTORS vec, vec, vec, vec, vec, vec, reset, vec
