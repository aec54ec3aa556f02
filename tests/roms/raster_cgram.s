; Mid-frame palette changes from a timer IRQ on every line.
;
; Mode 3, BG1 (8 bpp) filled with one tile whose pixel row r, column c shows
; colour 8 * ((r + 7) & 7) + c: picture line n (BG row n) uses the eight
; colours of group (n - 1) & 7. The H-IRQ (HTIME 190, H-IRQ only) fires on
; every line; its handler acknowledges $4211, latches the counters with
; $2137, reads the line from $213D (low, then high byte) and, below line 216,
; sets $2121 = 0 on every eighth line and starts a general DMA of 16 bytes
; (eight colours) into $2122 on channel 1, whose source walks `palette` one
; row per line from the start of the frame. So the colours of group v & 7
; are written on line v with the row of line v. The NMI handler resets $2121,
; loads the first 128 bytes of `palette` on channel 0 and points channel 1
; at the table's start.
;
; Work RAM:  $0010 NMI count   $0014 IRQs taken in the last whole frame
;            $0016 IRQs taken in this frame   $0020 latched line
;            $0300 + line: low byte of the H counter latched on the line
;            $0500 + line: its high bit | $80 (the line's IRQ ran)
.include "boot.inc"

.segment "CODE"
reset:
    BOOT_I16_STACK
    FORCED_BLANK
    ; Clear work RAM $0000-$07FF.
    CLEAR_LOW_RAM
    ; Tilemap at VRAM word $0000 (32 x 32, all tile 0): 2 KiB of zeros.
    lda #$80
    sta $2115
    stz $2116
    stz $2117
    lda #$09            ; fixed source, two registers ($2118/$2119)
    sta $4300
    lda #$18
    sta $4301
    ldx #.loword(zero)
    stx $4302
    lda #^zero
    sta $4304
    ldx #$0800
    stx $4305
    lda #$01
    sta $420B
    ; The tile at VRAM word $1000.
    stz $2116
    lda #$10
    sta $2117
    lda #$01
    sta $4300
    ldx #.loword(tile)
    stx $4302
    lda #^tile
    sta $4304
    ldx #64
    stx $4305
    lda #$01
    sta $420B
    ; First palette load as the NMI handler does it.
    jsr load_palette
    lda #$03            ; mode 3
    sta $2105
    stz $2107           ; BG1 map at $0000, 32 x 32
    lda #$01            ; BG1 characters at $1000
    sta $210B
    stz $210D
    stz $210D
    stz $210E
    stz $210E
    lda #$01
    sta $212C           ; BG1 on the main screen
    stz $212D
    stz $2130
    stz $2131
    lda #190
    sta $4207
    stz $4208
    DISPLAY_ON
    jsr point_ch1
    lda #$01            ; FastROM for banks $80-$FF
    sta $420D
    lda #$90            ; NMI and H-IRQ
    sta $4200
    cli
    WAIT_FOREVER

; $2121 = 0 and the first 128 bytes of the palette table.
load_palette:
    php
    sep #$20
    rep #$10
    stz $2121
    stz $4300
    lda #$22
    sta $4301
    ldx #.loword(palette)
    stx $4302
    lda #^palette
    sta $4304
    ldx #128
    stx $4305
    lda #$01
    sta $420B
    plp
    rts

; Channel 1 walks the palette table, 16 bytes per line from line 0.
.a8
.i16
point_ch1:
    stz $4310
    lda #$22
    sta $4311
    ldx #.loword(palette)
    stx $4312
    lda #^palette
    sta $4314
    rts

nmi:
    rep #$30
    pha
    phx
    sep #$20
    lda $4210
    jsr load_palette
    jsr point_ch1
    rep #$20
    inc $10
    lda $16
    sta $14
    stz $16
    rep #$30
    plx
    pla
    rti

; Entered from the main loop's WAI with its widths (8-bit A, 16-bit X and
; Y); the loop keeps nothing in registers. The handler runs from the
; FastROM mirror so that the line's DMA ends before the line does.
.a8
.i16
irq:
    jml $800000 + irq_fast
irq_fast:
    lda $4211
    lda $2137
    lda $213D
    sta $20
    lda $213D
    and #$01
    sta $21
    bne irq_after
    lda $20
    cmp #216
    bcs irq_after
    bit #$07
    bne irq_dma
    stz $2121
irq_dma:
    lda #16
    sta $4315
    lda #$02
    sta $420B
irq_after:
    ; The H counter the line's IRQ latched, with a mark that it ran.
    ldx $20
    lda $213C
    sta $0300,x
    lda $213C
    ora #$80
    sta $0500,x
    rep #$20
    inc $16
    sep #$20
    rti

.segment "RODATA"
zero:
    .word 0
; 8 bpp tile: row r, column c has colour 8 * g + c with g = (r + 7) & 7.
tile:
.repeat 8, r
    .byte $55, $33
.endrepeat
.repeat 8, r
    .byte $0F, (((r + 7) & 7) & 1) * $FF
.endrepeat
.repeat 8, r
    .byte ((((r + 7) & 7) >> 1) & 1) * $FF, ((((r + 7) & 7) >> 2) & 1) * $FF
.endrepeat
.repeat 8, r
    .byte 0, 0
.endrepeat
; Eight colours for each line below 216: red = line & 31,
; green = 4 * (line >> 5) + c, blue = 4 * c + 3.
palette:
.repeat 216, v
.repeat 8, c
    .word (v & 31) | (((v >> 5) * 4 + c) << 5) | ((c * 4 + 3) << 10)
.endrepeat
.endrepeat

SNES_HEADER "QM RASTER CGRAM", $30, $00, $05, $00
SNES_VECTORS irq, irq, nmi, irq, irq, irq, reset, irq
