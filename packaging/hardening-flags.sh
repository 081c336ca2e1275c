# Debian's hardening flags for every program the package ships (sourced by packaging/build-deb.sh
# and whisper/build-whisper-cli.sh): fortified functions, stack protection, control-flow
# protection, and read-only relocations bound at start. packaging/check-hardening.sh checks them.
harden_compile="-D_FORTIFY_SOURCE=2 -fstack-protector-strong -fstack-clash-protection -fcf-protection"
harden_link="-Wl,-z,relro,-z,now"
