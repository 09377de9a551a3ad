#!/bin/sh
# Signs copies of programs for the signature tests, with certificates made
# anew for each run:
#   root.der          a test root (trusted in the Wine prefix by test_root)
#   NAME_a.exe        signed by "Zorv Test Publisher" (under the root)
#   NAME_b.exe        signed by "Other Test Publisher" (under the root)
#   NAME_stranger.exe signed by a self-signed certificate that names
#                     "Zorv Test Publisher" but chains to no trusted root
#   twin_root.der     a second test root (trusted in the prefix as well)
#   NAME_twin.exe     signed by a twin of "Zorv Test Publisher": the same
#                     subject name, another key, under the second root
#   NAME_tampered.exe NAME_a.exe with one byte of its code changed after
#                     signing
# Usage: sign_programs.sh STATE_DIR NAME=PROGRAM...
set -eu
state=$1
shift
rm -rf "$state"
mkdir -p "$state"
cd "$state"
quiet() { "$@" >/dev/null 2>&1 </dev/null || { echo "failed: $*" >&2; exit 1; }; }

quiet openssl req -x509 -newkey rsa:2048 -nodes -keyout root.key -out root.pem -days 2 \
  -subj "/CN=Zorv Code Signing Test Root" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign"
quiet openssl x509 -in root.pem -outform der -out root.der
quiet openssl req -x509 -newkey rsa:2048 -nodes -keyout twin_root.key -out twin_root.pem -days 2 \
  -subj "/CN=Zorv Code Signing Twin Root" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign"
quiet openssl x509 -in twin_root.pem -outform der -out twin_root.der
printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n' >leaf.ext
for who in a:"Zorv Test Publisher" b:"Other Test Publisher"; do
  key=${who%%:*} subject=${who#*:}
  quiet openssl req -newkey rsa:2048 -nodes -keyout "$key.key" -out "$key.csr" -subj "/CN=$subject"
  quiet openssl x509 -req -in "$key.csr" -CA root.pem -CAkey root.key -CAcreateserial -out "$key.pem" -days 2 \
    -extfile leaf.ext
done
quiet openssl req -newkey rsa:2048 -nodes -keyout twin.key -out twin.csr -subj "/CN=Zorv Test Publisher"
quiet openssl x509 -req -in twin.csr -CA twin_root.pem -CAkey twin_root.key -CAcreateserial -out twin.pem -days 2 \
  -extfile leaf.ext
quiet openssl req -x509 -newkey rsa:2048 -nodes -keyout stranger.key -out stranger.pem -days 2 \
  -subj "/CN=Zorv Test Publisher" -addext "extendedKeyUsage=codeSigning"

for pair in "$@"; do
  name=${pair%%=*} program=${pair#*=}
  for key in a b twin stranger; do
    quiet osslsigncode sign -certs "$key.pem" -key "$key.key" -in "$program" -out "${name}_$key.exe"
  done
  # One byte inside the first section (the code) flipped: the signature's
  # digest no longer matches.
  cp "${name}_a.exe" "${name}_tampered.exe"
  offset=$(( 0x400 + 64 ))
  byte=$(od -An -tu1 -j $offset -N1 "${name}_tampered.exe" | tr -d ' ')
  printf "$(printf '\\%03o' $(( (byte + 1) % 256 )))" |
    dd of="${name}_tampered.exe" bs=1 seek=$offset conv=notrunc status=none
done
echo "signed: $*"
