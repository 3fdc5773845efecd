# Sourced by the benchmark scripts. demo_register HOME N: a data folder in HOME with an N-record demo register,
# made once (kelvo-admin finds the folder through HOME; a marker says the generation finished). Needs $build.
demo_register() {
    local home=$1 n=$2
    [[ -f $home/.complete ]] && return
    rm -rf "$home"
    mkdir -p "$home"
    printf 'admin\nsecret123\n' | env -u XDG_CONFIG_HOME HOME="$home" "$build/tools/kelvo-admin" init >/dev/null
    if ((n > 0)); then env -u XDG_CONFIG_HOME HOME="$home" "$build/tools/kelvo-admin" demo "$n"; fi
    touch "$home/.complete"
}
