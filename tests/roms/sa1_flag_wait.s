; SA-1 frame fixture: every frame the CPU hands the SA-1 a job by the message
; bits of $2200, waits for the SA-1 to finish it by a flag the SA-1 sets in
; BW-RAM (`LDA $6000 / BEQ`), then waits for a beam line by the latched
; counter (`LDA $2137 / LDA $213D / CMP #imm / BNE`), from ROM, while the
; SA-1 polls its message register from ROM; the next frame's first work is
; the job's result, 16 colours the SA-1 computed into BW-RAM, sent to CGRAM
; by DMA. NMI on; the handler counts the frames.
;
; The SA-1's job: JOB_STEPS products of the multiplier, each kept as one of
; 16 colours (k AND 15) at BW-RAM $0100, then the job's message at BW-RAM
; $0000 (the flag the CPU waits for).
;
; Work RAM:  $0010 frame counter (16 bits, counted in NMI)
;            $0012 the last job's message (1-15)
;            $0014 jobs done (16 bits)
; I-RAM:     $3000 the last message the SA-1 took, $3002 the job's seed
.include "boot.inc"

FRAME     = $10
JOB       = $12
JOBS      = $14
DONE      = $6000           ; BW-RAM block 0, byte 0 (both sides)
TABLE     = $0100           ; BW-RAM offset of the colour table
BEAM_LINE = $E0             ; the last line of the picture
JOB_STEPS = 1200

.segment "CODE"
reset:
    BOOT_I16_STACK
    SCREEN_OFF
    STZ_ALL FRAME, FRAME + 1, JOB, JOBS, JOBS + 1
    lda #<sa1_entry
    sta $2203               ; the SA-1's reset vector
    lda #>sa1_entry
    sta $2204
    lda #$80
    sta $2226               ; SBWE: the CPU may write BW-RAM
    stz $2224               ; BMAPS: block 0 at $6000
    stz DONE
    stz $2200               ; release the SA-1 (message 0: no job)
    stz $212C
    stz $212D               ; no layers: the backdrop only
    DISPLAY_ON
    lda #$80
    sta $4200               ; NMI on
    lda $4210

main:
    ; --- The last job's colours to CGRAM 0-15: 32 bytes from BW-RAM by DMA
    ; channel 0.
    stz $2121
    lda #$02
    sta $4300               ; one register twice
    lda #$22
    sta $4301
    ldx #TABLE
    stx $4302
    lda #$40
    sta $4304
    ldx #32
    stx $4305
    lda #$01
    sta $420B

    ; --- The next job: the flag cleared, the message (1-15) to the SA-1.
    stz DONE
    lda JOB
    inc a
    and #$0F
    bne :+
    lda #$01
:   sta JOB
    sta $2200
wait_done:                  ; the SA-1 sets the flag when the job is done
    lda DONE
    beq wait_done
    rep #$20
    .a16
    inc JOBS
    sep #$20
    .a8
beam_wait:                  ; the picture's last line
    lda $2137
    lda $213D
    cmp #BEAM_LINE
    bne beam_wait
    bra main

nmi:
    rep #$20
    .a16
    pha
    inc FRAME
    sep #$20
    .a8
    lda $4210               ; acknowledge the NMI
    rep #$20
    .a16
    pla
    rti
    .a8

vec:
    rti

.segment "SA1CODE"
sa1_entry:
    BOOT_I16_A8_STACK $07FF
    lda #$FF
    sta $222A               ; CIWP: the SA-1 may write I-RAM
    lda #$80
    sta $2227               ; CBWE: and BW-RAM
    stz $2225               ; BMAP: block 0 at $6000
    stz $2250               ; the arithmetic unit multiplies
    stz $3000
sa1_idle:                   ; a new message from the CPU
    lda $2301
    and #$0F
    cmp $3000
    beq sa1_idle
    sta $3000
    rep #$20
    .a16
    and #$000F
    xba
    sta $3002               ; the job's seed: the message * 256
    ldx #$0000
sa1_job:
    txa
    clc
    adc $3002
    sta $2251               ; MA
    lda #$0123
    sta $2253               ; MB: the product
    txa
    and #$000F
    asl a
    tay
    lda $2306
    and #$7FFF
    sta TABLE + $6000,y     ; colour k AND 15
    inx
    cpx #JOB_STEPS
    bne sa1_job
    sep #$20
    .a8
    lda $3000
    sta DONE                ; the job is done
    bra sa1_idle

SNES_HEADER "QM SA1 FLAG WAIT", $23, $35, $09, $03
SNES_VECTORS vec, vec, nmi, vec, vec, vec, reset, vec
