# vark_gui_test-plugin.tcl -- plays the user of a patch in Pd's GUI.
#
# Pd's GUI loads every *-plugin.tcl on its search path at start-up; the
# GUI test runner (run_gui.sh) puts this one there and names a steps file
# in VARK_GUI_STEPS and a log in VARK_GUI_LOG. The steps run one after the
# other, each waiting (at most 30 s) for what it needs; everything Pd's
# console shows and everything the user sees is written to the log, which
# the runner compares with the expected one. The folder VARK_GUI_WORK is
# written as WORK there.
#
# Steps, one a line (# starts a comment):
#   send MESSAGE...      pdsend MESSAGE (to a receiver of the patch)
#   wait TEXT            until a console line after the last one waited for
#                        holds TEXT
#   window N             until window N shows its text; logs title and text
#   type N TEXT          replaces window N's text as typing would (\n: line
#                        feed); logs nothing
#   append N TEXT        adds TEXT at the end of window N's text, as typing
#                        would
#   title N TITLE        until window N's title is TITLE; logs it
#   key N SEQUENCE       the key SEQUENCE (e.g. Control-s) in window N
#   hide N               withdraws window N (iconified, without a window
#                        manager)
#   state N STATE        until window N's state is STATE (normal,
#                        withdrawn); logs it
#   close N              the window manager's close button of window N
#   question N           until window N asks; logs the question
#   answer N BUTTON      presses Store, Discard or Cancel of N's question
#   gone N               until window N is closed; logs it
#   panel                until a file panel is up; logs its kind and folder
#   choose NAME          answers the panel with NAME (in the panel's folder)
#   dismiss              cancels the panel
#   click CANVAS X Y     a mouse click at X Y on the patch window CANVAS
#   quit                 ends Pd
namespace eval ::vt {
    variable steps {}
    variable log {}
    variable work {}
    variable lines {}      ;# console lines so far
    variable seen 0        ;# console lines matched by waits so far
    variable partial ""    ;# console text not yet ended by a line feed
    variable panel_kind "" ;# the panel up, or ""
    variable panel_dir ""
    variable panel_answer ""
    variable answering 0   ;# a step has answered the panel up
    variable deadline 0
}

proc ::vt::out {line} {
    if {$::vt::work ne ""} {
        set line [string map [list $::vt::work WORK] $line]
    }
    puts $::vt::log $line
    flush $::vt::log
}

# Console text from Pd, split into lines; errors are marked.
proc ::vt::console {level message} {
    if {$level > 2} { return }
    append ::vt::partial $message
    while {[set i [string first "\n" $::vt::partial]] >= 0} {
        set line [string range $::vt::partial 0 [expr {$i - 1}]]
        set ::vt::partial [string range $::vt::partial [expr {$i + 1}] end]
        if {$level <= 1 && ![string match "error: *" $line]} {
            set line "error: $line"
        }
        lappend ::vt::lines $line
        ::vt::out $line
    }
}

proc ::vt::win {n} { return .vark_w$n }

proc ::vt::text_of {n} { return [[::vt::win $n].text get 1.0 end-1c] }

proc ::vt::show {n} {
    set w [::vt::win $n]
    ::vt::out "window $n: title [wm title $w]"
    set text [::vt::text_of $n]
    set ended [expr {[string index $text end] eq "\n"}]
    if {$ended} { set text [string range $text 0 end-1] }
    foreach line [split $text "\n"] {
        ::vt::out "window $n: | $line"
    }
    if {!$ended && $text ne ""} { ::vt::out "window $n: (no line feed at the end)" }
}

# A file panel: logged, then held open until a step answers it.
proc ::vt::panel {kind options} {
    set dir ""
    if {[dict exists $options -initialdir]} { set dir [dict get $options -initialdir] }
    set ::vt::panel_dir $dir
    set ::vt::panel_kind $kind
    vwait ::vt::panel_answer
    set ::vt::panel_kind ""
    set ::vt::answering 0
    return $::vt::panel_answer
}

proc ::vt::fail {why} {
    ::vt::out "TIMEOUT: $why"
    pdsend "pd quit"
}

# Runs the steps; a step that must wait comes back here when it may go on.
proc ::vt::run {} {
    while {[llength $::vt::steps] > 0} {
        set step [lindex $::vt::steps 0]
        set result [::vt::do $step]
        if {$result eq "wait"} {
            if {[clock milliseconds] > $::vt::deadline} {
                ::vt::fail $step
                return
            }
            after 20 ::vt::run
            return
        }
        set ::vt::steps [lrange $::vt::steps 1 end]
        set ::vt::deadline [expr {[clock milliseconds] + 30000}]
    }
}

# One step; "wait" when it cannot be done yet.
proc ::vt::do {step} {
    # Words by spaces only: a step's text need not be a Tcl list.
    regexp {^(\S+)\s*(.*)$} $step -> verb rest
    regexp {^(\S*)\s*(.*)$} $rest -> n after
    set w [::vt::win $n]
    switch -- $verb {
        send { pdsend $rest }
        wait {
            for {set i $::vt::seen} {$i < [llength $::vt::lines]} {incr i} {
                if {[string first $rest [lindex $::vt::lines $i]] >= 0} {
                    set ::vt::seen [expr {$i + 1}]
                    return done
                }
            }
            return wait
        }
        window {
            if {![winfo exists $w] || [wm title $w] eq ""} { return wait }
            update idletasks
            ::vt::show $n
        }
        type {
            set text [string map {\\n \n} $after]
            $w.text delete 1.0 end
            $w.text insert 1.0 $text
        }
        append {
            $w.text insert end [string map {\\n \n} $after]
        }
        title {
            set want $after
            if {![winfo exists $w] || [wm title $w] ne $want} { return wait }
            ::vt::out "window $n: title $want"
        }
        key {
            focus -force $w.text
            event generate $w.text <$after>
        }
        hide { wm withdraw $w }
        state {
            if {![winfo exists $w] || [wm state $w] ne $after} { return wait }
            ::vt::out "window $n: $after"
        }
        close { eval [wm protocol $w WM_DELETE_WINDOW] }
        question {
            if {![winfo exists .vark_q$n]} { return wait }
            ::vt::out "window $n: ask [.vark_q$n.prompt cget -text]"
        }
        answer {
            set button [string tolower $after]
            if {![winfo exists .vark_q$n.buttons.$button]} { return wait }
            ::vt::out "window $n: answer [.vark_q$n.buttons.$button cget -text]"
            .vark_q$n.buttons.$button invoke
        }
        gone {
            if {[winfo exists $w]} { return wait }
            ::vt::out "window $n: closed"
        }
        panel {
            if {$::vt::panel_kind eq ""} { return wait }
            ::vt::out "panel $::vt::panel_kind in $::vt::panel_dir"
        }
        choose - dismiss {
            # Done once the panel has returned (and Pd has its answer).
            if {$::vt::panel_kind eq ""} { return done }
            if {$::vt::answering} { return wait }
            set ::vt::answering 1
            if {$verb eq "choose"} {
                ::vt::out "panel: $rest"
                set ::vt::panel_answer [file join $::vt::panel_dir $rest]
            } else {
                ::vt::out "panel: cancelled"
                set ::vt::panel_answer ""
            }
            return wait
        }
        click {
            lassign [split $rest " "] canvas x y
            pdsend "$canvas mouse $x $y 1 0"
            pdsend "$canvas mouseup $x $y 1"
        }
        quit { pdsend "pd quit" }
        default { ::vt::out "bad step: $step" }
    }
    return done
}

proc ::vt::start {} {
    set f [open $::env(VARK_GUI_STEPS)]
    fconfigure $f -encoding utf-8
    foreach line [split [read $f] "\n"] {
        set line [string trim $line]
        if {$line eq "" || [string index $line 0] eq "#"} { continue }
        lappend ::vt::steps $line
    }
    close $f
    set ::vt::log [open $::env(VARK_GUI_LOG) w]
    fconfigure $::vt::log -encoding utf-8
    if {[info exists ::env(VARK_GUI_WORK)]} { set ::vt::work $::env(VARK_GUI_WORK) }
    # What Pd printed before the plugin came, then everything after.
    foreach entry $::pdwindow::logbuffer {
        ::vt::console [lindex $entry 1] [lindex $entry 2]
    }
    rename ::pdwindow::logpost ::pdwindow::vt_logpost_pd
    proc ::pdwindow::logpost {object_id level message} {
        ::vt::console $level $message
        ::pdwindow::vt_logpost_pd $object_id $level $message
    }
    proc ::tk_getOpenFile {args} { return [::vt::panel open $args] }
    proc ::tk_getSaveFile {args} { return [::vt::panel save $args] }
    set ::vt::deadline [expr {[clock milliseconds] + 30000}]
    after 100 ::vt::run
}

if {[info exists ::env(VARK_GUI_STEPS)] && [info exists ::env(VARK_GUI_LOG)]} {
    ::vt::start
}
