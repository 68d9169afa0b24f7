#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing need.
# Packages already present are not fetched again.
set -euo pipefail

packages=(
    build-essential cmake ninja-build ccache pkg-config
    libgtest-dev libgmock-dev libbenchmark-dev
    libgsm1-dev libspandsp-dev libtiff-dev libbcg729-dev libsrtp2-dev
    libwbxml2-dev libxml2-dev
    python3 tzdata
    espeak-ng sox
)
if [ "${1:-}" = "--tests" ]; then
    # One package a line, so additions from several changes merge cleanly.
    packages+=(
        atftp
        baresip
        chromium
        chromium-driver
        clang
        coturn
        curl
        dnsmasq-base
        dovecot-imapd
        espeak-ng
        file
        gnutls-bin
        iproute2
        jq
        kamailio
        libclang-rt-14-dev
        libwbxml2-utils
        libxml2-utils
        mpack
        multimon-ng
        openssl
        poppler-utils
        ldap-utils
        python3-aiosmtpd
        python3-icalendar
        python3-bson
        python3-cryptography
        python3-dnslib
        python3-ldap3
        python3-oauthlib
        python3-vobject
        python3-lxml
        python3-pil
        python3-pylibsrtp
        python3-requests
        python3-selenium
        python3-websocket
        python3-websockets
        python3-zeep
        qpdf
        radicale
        sip-tester
        snmp
        sntp
        socat
        sox
        swaks
        tftp-hpa
        tshark
        tzdata
        xmlstarlet
    )
fi

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
