# Assembles every tests/roms/*.s with ca65/ld65 into <outdir>/<name>.sfc.
# A source with a layout of its own beside it (<name>.cfg) links with that;
# else one whose name ends in "_hirom.s" links with the HiROM layout, every
# other with the LoROM layout. The internal checksum pair is filled in after
# linking.
find_program(CA65 ca65 REQUIRED)
find_program(LD65 ld65 REQUIRED)
find_package(Python3 REQUIRED COMPONENTS Interpreter)

function(qm_fixture_roms srcdir outdir)
  file(GLOB sources CONFIGURE_DEPENDS ${srcdir}/*.s)
  file(GLOB includes CONFIGURE_DEPENDS ${srcdir}/*.inc)
  set(outputs)
  file(MAKE_DIRECTORY ${outdir})
  foreach(src ${sources})
    get_filename_component(name ${src} NAME_WE)
    if(EXISTS ${srcdir}/${name}.cfg)
      set(cfg ${srcdir}/${name}.cfg)
    elseif(name MATCHES "_hirom$")
      set(cfg ${srcdir}/hirom.cfg)
    else()
      set(cfg ${srcdir}/lorom.cfg)
    endif()
    set(obj ${outdir}/${name}.o)
    set(rom ${outdir}/${name}.sfc)
    add_custom_command(OUTPUT ${rom}
      COMMAND ${CA65} --cpu 65816 -I ${srcdir} -o ${obj} ${src}
      COMMAND ${LD65} -C ${cfg} -o ${rom} ${obj}
      COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/scripts/fix_rom_checksum.py ${rom}
      DEPENDS ${src} ${cfg} ${includes} ${PROJECT_SOURCE_DIR}/scripts/fix_rom_checksum.py
      COMMENT "Assembling fixture ROM ${name}.sfc"
      VERBATIM)
    list(APPEND outputs ${rom})
  endforeach()
  add_custom_target(qm_fixture_roms ALL DEPENDS ${outputs})
endfunction()
