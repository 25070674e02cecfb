# vark_window.tcl -- the ledger's text window in Pd's GUI.
#
# The external sends this file to the GUI once, before its first window.
# A window shows the text the external gives it and hands every change
# back whole, so the external's window always holds what the user sees;
# the text widget itself never decides anything. Texts travel as hex
# digits of their bytes (UTF-8, or Latin-1 for bytes that are not UTF-8),
# so Pd's message parser never sees them and they come back byte for byte.
#
# From the external:  ::vark::open N, ::vark::title N HEX, ::vark::settext N
# ENCODING HEXCHUNKS, ::vark::front N, ::vark::changed N 0|1, ::vark::ask
# N HEX, ::vark::gone N.
# To the external (receiver __vark_gui): chunk N xHEX (any number), typed
# N (the chunks are the whole text), save N, close N, answer N 1|2|3.

namespace eval ::vark {
    variable title
    variable changed
    variable encoding
    variable loading
    variable pending
}

proc ::vark::win {n} { return .vark_w$n }

proc ::vark::decode {enc hex} {
    return [encoding convertfrom $enc [binary format H* $hex]]
}

proc ::vark::open {n} {
    set w [::vark::win $n]
    if {[winfo exists $w]} { return }
    set ::vark::title($n) ""
    set ::vark::changed($n) 0
    set ::vark::encoding($n) utf-8
    set ::vark::loading($n) 0
    set ::vark::pending($n) 0
    toplevel $w -class VarkText
    text $w.text -width 60 -height 20 -undo 1 -wrap none \
        -yscrollcommand [list $w.scroll set] -font {Courier 12}
    scrollbar $w.scroll -command [list $w.text yview]
    pack $w.scroll -side right -fill y
    pack $w.text -side left -fill both -expand 1
    bind $w.text <<Modified>> [list ::vark::edited $n]
    bind $w <Control-s> [list ::vark::save $n]
    bind $w <Control-w> [list ::vark::close $n]
    wm protocol $w WM_DELETE_WINDOW [list ::vark::close $n]
    focus $w.text
}

proc ::vark::show_title {n} {
    set w [::vark::win $n]
    if {![winfo exists $w]} { return }
    set star [expr {$::vark::changed($n) ? "*" : ""}]
    wm title $w "$::vark::title($n)$star"
}

proc ::vark::title {n hex} {
    if {![winfo exists [::vark::win $n]]} { return }
    set ::vark::title($n) [::vark::decode utf-8 $hex]
    ::vark::show_title $n
}

proc ::vark::settext {n enc args} {
    set w [::vark::win $n]
    if {![winfo exists $w]} { return }
    set ::vark::encoding($n) $enc
    set ::vark::loading($n) 1
    $w.text delete 1.0 end
    $w.text insert 1.0 [::vark::decode $enc [join $args ""]]
    $w.text edit reset
    $w.text edit modified 0
    set ::vark::loading($n) 0
    set ::vark::pending($n) 0
}

proc ::vark::front {n} {
    set w [::vark::win $n]
    if {![winfo exists $w]} { return }
    wm deiconify $w
    raise $w
    focus $w.text
}

proc ::vark::changed {n state} {
    if {![winfo exists [::vark::win $n]]} { return }
    set ::vark::changed($n) $state
    ::vark::show_title $n
}

# A change in the widget: the whole text goes back once the GUI is idle.
proc ::vark::edited {n} {
    set w [::vark::win $n]
    if {![winfo exists $w] || ![$w.text edit modified]} { return }
    $w.text edit modified 0
    if {$::vark::loading($n) || $::vark::pending($n)} { return }
    set ::vark::pending($n) 1
    after idle [list ::vark::flush $n]
}

# Hands the text back if a change has not gone yet (the widget's own
# flag counts too: its event may not have been handled yet).
proc ::vark::flush {n} {
    set w [::vark::win $n]
    if {![winfo exists $w]} { return }
    if {!$::vark::pending($n) && ![$w.text edit modified]} { return }
    $w.text edit modified 0
    set ::vark::pending($n) 0
    set bytes [encoding convertto $::vark::encoding($n) [$w.text get 1.0 end-1c]]
    binary scan $bytes H* hex
    for {set i 0} {$i < [string length $hex]} {incr i 800} {
        pdsend "__vark_gui chunk $n x[string range $hex $i [expr {$i + 799}]]"
    }
    pdsend "__vark_gui typed $n"
}

proc ::vark::save {n} {
    ::vark::flush $n
    pdsend "__vark_gui save $n"
}

proc ::vark::close {n} {
    if {[winfo exists .vark_q$n]} { raise .vark_q$n; return }
    ::vark::flush $n
    pdsend "__vark_gui close $n"
}

# The close question, with its three answers.
proc ::vark::ask {n hex} {
    set w [::vark::win $n]
    set q .vark_q$n
    if {![winfo exists $w] || [winfo exists $q]} { return }
    toplevel $q -class VarkQuestion
    wm title $q "vark"
    wm transient $q $w
    label $q.prompt -text [::vark::decode utf-8 $hex] -wraplength 400 -justify left -padx 12 -pady 12
    frame $q.buttons
    button $q.buttons.store -text "Store" -default active -command [list ::vark::answer $n 1]
    button $q.buttons.discard -text "Discard" -command [list ::vark::answer $n 2]
    button $q.buttons.cancel -text "Cancel" -command [list ::vark::answer $n 3]
    pack $q.buttons.store $q.buttons.discard $q.buttons.cancel -side left -padx 6 -pady 6
    pack $q.prompt $q.buttons
    bind $q <Return> [list $q.buttons.store invoke]
    bind $q <Escape> [list $q.buttons.cancel invoke]
    wm protocol $q WM_DELETE_WINDOW [list $q.buttons.cancel invoke]
    focus $q.buttons.store
}

proc ::vark::answer {n k} {
    destroy .vark_q$n
    pdsend "__vark_gui answer $n $k"
}

proc ::vark::gone {n} {
    destroy .vark_q$n
    destroy [::vark::win $n]
    foreach var {title changed encoding loading pending} {
        unset -nocomplain ::vark::${var}($n)
    }
}
