// A guard's dialogue. It uses the game's own strings #3 and #4, which component 3 of the
// mod rewrites, so that it needs no new strings of its own.
BEGIN ~TVGUARD~

IF ~Global("tv_demo_greeted","LOCALS",1)~ THEN BEGIN greeting
  SAY #3
  IF ~~ THEN REPLY #4 DO ~SetGlobal("tv_demo_greeted","LOCALS",2)~ GOTO farewell
  IF ~~ THEN EXIT
END

IF ~~ THEN BEGIN farewell
  SAY #4
  IF ~~ THEN EXIT
END
