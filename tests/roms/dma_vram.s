; DMA fixture: in forced blank, one $420B write moves a 64-byte pattern from
; ROM to VRAM word address $1000 (channel 0, mode 1 to $2118/$2119) and a
; 32-byte palette from ROM to CGRAM colour $10 (channel 1, mode 0 to $2122);
; then a second $420B fills VRAM $2000-$200F with one WRAM byte (channel 2,
; fixed source, mode 1). Leaves $BEEF at $7E:0010 and stops.
.include "boot.inc"

.segment "CODE"
reset:
    BOOT_I16_A8_STACK
    SCREEN_OFF

    ; VRAM: increment after the high byte, word address $1000.
    lda #$80
    sta $2115
    ldx #$1000
    stx $2116
    ; CGRAM: colour $10.
    lda #$10
    sta $2121

    ; Channel 0: mode 1, A to B, $2118, from pattern, 64 bytes.
    lda #$01
    sta $4300
    lda #$18
    sta $4301
    ldx #.loword(pattern)
    stx $4302
    lda #^pattern
    sta $4304
    ldx #64
    stx $4305

    ; Channel 1: mode 0, A to B, $2122, from palette, 32 bytes.
    stz $4310
    lda #$22
    sta $4311
    ldx #.loword(palette)
    stx $4312
    lda #^palette
    sta $4314
    ldx #32
    stx $4315

    lda #$03
    sta $420B           ; both channels, complete before the next instruction

    ; Channel 2: fixed source $7E:0040 (= $5A), mode 1 into VRAM $2000.
    lda #$5A
    sta $7E0040
    ldx #$2000
    stx $2116
    lda #$09            ; fixed, mode 1
    sta $4320
    lda #$18
    sta $4321
    ldx #$0040
    stx $4322
    lda #$7E
    sta $4324
    ldx #32
    stx $4325
    lda #$04
    sta $420B

    rep #$20
    .a16
    lda #$BEEF
    sta $7E0010         ; done marker
    sep #$20
    .a8
    stp

nmi:
irq:
    rti

pattern:                ; 32 words: $0100, $0302, ... $3F3E
    .repeat 64, i
    .byte i
    .endrepeat
palette:                ; 16 colours: $7C00 - i, little-endian
    .repeat 16, i
    .word $7C00 - i
    .endrepeat

SNES_HEADER "QUILLMOOR DMA VRAM", $20, $00, $05, $00
SNES_VECTORS irq, irq, nmi, irq, irq, irq, reset, irq
