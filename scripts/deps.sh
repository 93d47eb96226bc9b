#!/usr/bin/env bash
# Installs the Debian packages the project needs, only when some are missing.
set -euo pipefail
PKGS=(
  build-essential cmake ninja-build ccache pkg-config git iproute2
  libgtest-dev libgmock-dev libbenchmark-dev
  libeigen3-dev libspdlog-dev libfmt-dev libasio-dev
  libprotobuf-dev protobuf-compiler libgrpc++-dev protobuf-compiler-grpc
  libfastrtps-dev libfastcdr-dev fastddsgen
  libtinyxml-dev libtinyxml2-dev
  coinor-libclp-dev coinor-libcoinutils-dev libnlopt-dev libnlopt-cxx-dev
  libnanomsg-dev libarchive-dev libsqlite3-dev libsqlitecpp-dev nlohmann-json3-dev
  libtelnet-dev libgoogle-perftools-dev libboost-dev libssl-dev zlib1g-dev
  liborocos-kdl-dev coinor-libipopt-dev
)
missing=()
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing missing packages: ${missing[*]}"
  SUDO=""; [ "$(id -u)" = 0 ] || SUDO=sudo
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi
