# Damages an object by a line edit of its yaml2obj description:
#   cmake -DOBJ2YAML=<tool> -DYAML2OBJ=<tool> -DINPUT=<object> -DYAML=<copy>
#         -DOUTPUT=<object> -DFROM=<line> -DTO=<line> -P edit_object.cmake
# Every line of obj2yaml's description of INPUT that reads exactly FROM
# becomes TO (at least one must); the copy is kept in YAML and turned into
# OUTPUT.
execute_process(COMMAND ${OBJ2YAML} ${INPUT} OUTPUT_VARIABLE text RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "obj2yaml ${INPUT} failed")
endif()
string(FIND "${text}" "\n${FROM}\n" at)
if(at EQUAL -1)
  message(FATAL_ERROR "no line of the description of ${INPUT} reads '${FROM}'")
endif()
# Twice: a replaced line's newline cannot also start the next match.
string(REPLACE "\n${FROM}\n" "\n${TO}\n" text "${text}")
string(REPLACE "\n${FROM}\n" "\n${TO}\n" text "${text}")
file(WRITE ${YAML} "${text}")
execute_process(COMMAND ${YAML2OBJ} ${YAML} -o ${OUTPUT} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "yaml2obj ${YAML} failed")
endif()
