; General DMA whose A-bus side lies on the B-bus and CPU registers.
;
; With NMI off and VMAIN = $80, VRAM address $1234, in vertical blank (the
; NMI flag up and not read):
;   1. $00:2100-$21FF A to B into WMDATA, to work RAM $1000-$10FF;
;   2. $00:4200-$421F A to B into WMDATA, to work RAM $1100-$111F;
;   3. $00:4300-$437F A to B into WMDATA, to work RAM $1120-$119F;
;   4. B to A from WMDATA (work RAM $1200: $55 $66 $77 $88) onto
;      $00:2116-$2119;
;   5. B to A from WMDATA (work RAM $1204: $B1) onto $00:4200.
; The targets in work RAM are filled with $AA first. Then $4210 is read into
; $0020 and $BEEF marks the end at $0010.
.include "boot.inc"

.segment "CODE"
reset:
    BOOT_I16_STACK
    SCREEN_OFF
    STZ_ALL $10, $11, $20

    ; Work RAM targets $1000-$11FF: $AA; sources at $1200.
    ldx #$0000
    lda #$AA
fill:
    sta $1000,x
    inx
    cpx #$0200
    bne fill
    lda #$55
    sta $1200
    lda #$66
    sta $1201
    lda #$77
    sta $1202
    lda #$88
    sta $1203
    lda #$B1
    sta $1204

    ; VRAM word $1234 holds $BEEF; the address is left at $1234.
    lda #$80
    sta $2115
    ldx #$1234
    stx $2116
    lda #$EF
    sta $2118
    lda #$BE
    sta $2119
    ldx #$1234
    stx $2116

    ; Into vertical blank: out of any current one, then into the next.
wait_out:
    lda $4212
    bmi wait_out
wait_in:
    lda $4212
    bpl wait_in

    ; 1. $00:2100, 256 bytes, to work RAM $1000.
    ldx #$1000
    stx $2181
    stz $2183
    stz $4300
    lda #$80
    sta $4301
    ldx #$2100
    stx $4302
    stz $4304
    ldx #$0100
    stx $4305
    lda #$01
    sta $420B
    ; 2. $00:4200, 32 bytes, to work RAM $1100.
    ldx #$1100
    stx $2181
    ldx #$4200
    stx $4302
    ldx #$0020
    stx $4305
    lda #$01
    sta $420B
    ; 3. $00:4300, 128 bytes, to work RAM $1120.
    ldx #$1120
    stx $2181
    ldx #$4300
    stx $4302
    ldx #$0080
    stx $4305
    lda #$01
    sta $420B
    ; 4. B to A: work RAM $1200 onto $00:2116, 4 bytes.
    ldx #$1200
    stx $2181
    lda #$80
    sta $4300
    ldx #$2116
    stx $4302
    ldx #$0004
    stx $4305
    lda #$01
    sta $420B
    ; 5. B to A: work RAM $1204 onto $00:4200, 1 byte.
    ldx #$4200
    stx $4302
    ldx #$0001
    stx $4305
    lda #$01
    sta $420B

    lda $4210
    sta $20
    rep #$20
    .a16
    lda #$BEEF
    sta $10
    sep #$20
    .a8
forever:
    bra forever

nmi:
irq:
    rti

SNES_HEADER "QM DMA A BUS", $20, $00, $05, $00
SNES_VECTORS irq, irq, nmi, irq, irq, irq, reset, irq
