#!/bin/sh
cd "$(dirname "$0")"
./stagehand -c 1000 -sn ARM0001 -cb [CB-0001] -p arm_driver_param.xml -l sockraw -cpu 1 -t 0 > /dev/null 2>&1 & ./helmsman specs/ zarnikConfig.xml noCli
