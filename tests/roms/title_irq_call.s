; Calls the title's IRQ entry at $00:800F with JSL from bank $80, the way the
; differential test compares the generated module "main" with the
; interpreter. $00:800F holds JML $808013 and $80:8013 holds RTI, as in the
; title.
;
; The stack is prepared so that the interpreted RTI lands exactly where the
; caller continues after a generated call (the bridge resumes after the JSL):
; JSL at $80:807C pushes $80, $80, $7F; a byte $80 pushed before it becomes
; the bank the RTI pulls. RTI then takes P = $7F and returns to $80:8080, and
; the generated RTI drops the same four bytes. Both paths end with the same
; registers, flags and stack; the code after the call stores them.
.include "boot.inc"

.segment "CODE"
reset:                      ; $00:8000, emulation mode
    BOOT_NATIVE
    jml start + $800000     ; continue in the FastROM bank $80
    .res ($800F - $8000) - (* - reset), $EA

irq_entry:                  ; $00:800F
    jml $808013
    rti                     ; $80:8013 (the same ROM byte in LoROM)

start:                      ; $80:8014
    rep #$30
    .a16
    .i16
    ldx #$1FFF
    txs
    lda #$0000
    tcd                     ; direct page 0
    sep #$20
    .a8
    lda #$80
    pha                     ; the bank the interpreted RTI pulls
    rep #$20
    .a16
    lda #$1234
    ldx #$5678
    ldy #$9ABC
    .res ($807C - $8000) - (* - reset), $EA

call_site:                  ; $80:807C
    jsl $00800F             ; the title's IRQ entry

after_call:                 ; $80:8080; m = x = 1, d = 1 from P = $7F
    .a8
    .i8
    sta $0100               ; A low byte (m = 1)
    xba
    sta $0101               ; A high byte
    stx $0102
    sty $0103
    tsc
    sta $0104               ; stack pointer low byte (A holds S)
    xba
    sta $0105
    php
    pla
    sta $0106               ; P after the call
    phb
    pla
    sta $0107
    phk
    pla
    sta $0108               ; program bank
    lda #$A5
    sta $0109               ; done marker
    WAIT_FOREVER

nmi:
    rti

SNES_HEADER "QUILLMOOR TITLE IRQ", $20, $00, $05, $00
SNES_VECTORS irq_entry, irq_entry, nmi, irq_entry, irq_entry, nmi, reset, irq_entry
