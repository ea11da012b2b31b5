#!/bin/sh
# Starts a ThreadSanitizer program: run-with-tsan.sh PROGRAM [ARGUMENTS...].
# The sanitizer of this clang puts its shadow memory at fixed addresses, which a kernel that randomises mmap
# with more than 28 bits can hand out first, and the program then dies at start with "unexpected memory
# mapping". On such a kernel the program runs with address randomisation off for itself and its children only
# (setarch -R, a personality flag of the process), so no setting of the machine changes. VANTO_TSAN_NO_ASLR=1
# asks for that whatever the kernel.
bits=$(cat /proc/sys/vm/mmap_rnd_bits 2>/dev/null || echo 32)
if [ "${VANTO_TSAN_NO_ASLR:-0}" = 1 ] || [ "$bits" -gt 28 ]; then
  exec setarch "$(uname -m)" -R "$@"
fi
exec "$@"
